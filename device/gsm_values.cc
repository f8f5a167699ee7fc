/*
 * Helpers that normalise the library's identity, IMEI, signal and model texts before the session
 * reports them. Matching is done on upper-cased copies.
 */
#include "device/gsm_values.h"

#include <algorithm>
#include <cctype>

namespace vexlo {
namespace {

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void EraseAll(std::string* text, const std::string& what) {
  if (what.empty()) return;
  for (size_t at = text->find(what); at != std::string::npos; at = text->find(what, at)) {
    text->erase(at, what.size());
  }
}

std::string NormalizeIdentity(const std::string& text) {
  std::string upper = UpperCase(text);
  // When "UNKNOWN" appears anywhere, the first seven characters are cut and leading spaces
  // trimmed: "unknown MC35" becomes "MC35".
  if (upper.find("UNKNOWN") != std::string::npos) upper.erase(0, std::min<size_t>(7, upper.size()));
  size_t first = upper.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : upper.substr(first);
}

std::string CleanImei(const std::string& raw) {
  static const char* const kNoise[] = {"CGSN", "IMEI", "OK", "AT", "\r", "\n", " ", "+", "-", ":"};
  std::string imei = raw;
  for (const char* noise : kNoise) EraseAll(&imei, noise);
  // Pads with '0' or truncates to exactly kImeiLength characters.
  imei.resize(kImeiLength, '0');
  return imei;
}

// Linear map in which -51 dBm gives 100 and -113 dBm gives 100 - 62 x 1.6129 = 0.0002, truncated
// to 0.
int SignalPercentFromDbm(int dbm) { return static_cast<int>(100.0 - (-51 - dbm) * 1.6129); }

bool HasNoBatteryReading(const std::string& manufacturer, const std::string& model) {
  // The library spells vendors in mixed case ("Wavecom").
  const std::string maker = UpperCase(manufacturer);
  const std::string name = UpperCase(model);
  return maker.find("WAVECOM") != std::string::npos || name.find("MC35") != std::string::npos ||
         name.find("TC35") != std::string::npos;
}

}  // namespace vexlo

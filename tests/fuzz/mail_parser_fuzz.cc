// Fuzz target: the mail parser on any bytes. The first line of the input
// (up to 40 bytes) also serves as a field name to look up.
#include <cstddef>
#include <cstdint>
#include <string>

#include "email/pop3_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vexlo::Pop3Message message;
  message.set_text(text);
  message.GetHeader();
  message.GetSubject();
  message.GetFrom();
  message.GetRawBody();
  message.GetBody();
  message.GetHeaderCharset("Subject", 0);
  message.GetBodyCharset();
  size_t line_end = text.find('\n');
  const std::string name = text.substr(0, line_end < 40 ? line_end : 40);
  for (int index = 0; index < 3; ++index) message.GetHeaderItem(name, index);
  vexlo::Base64Decode(text);
  return 0;
}

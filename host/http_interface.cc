/*
 * Starts the optional HTTP interface. Start reads the configuration, refuses unsafe settings
 * through WhyHttpMustNotStart and loads the server module with dlopen. It then builds the
 * GatewayApi backend over its own ApiDatabase and hands both to the module's entry point through
 * HttpServerArgs. Every refusal or failure becomes a sentence and leaves backend_ and server_
 * empty; on success the interface owns the backend and the running server until it is destroyed.
 */
#include "host/http_interface.h"

#include <dlfcn.h>

#include <string>

#include "api/api_database.h"
#include "api/gateway_api.h"
#include "config/config.h"
#include "config/feature_settings.h"
#include "gateway/log_file.h"
#include "host/gateway_server.h"
#include "platform/ip_address.h"

namespace vexlo {
namespace {

std::string Endpoint(const HttpSettings& settings) {
  const bool ipv6 = settings.address.find(':') != std::string::npos;
  return (ipv6 ? "[" + settings.address + "]" : settings.address) + ":" +
         std::to_string(settings.port);
}

// The module stays loaded for the life of the process: the running server's
// code is in it.
StartHttpServerFunction LoadModule(const std::string& program_dir, std::string* why) {
  const std::string path = program_dir + "/" + kHttpServerModule;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* error = dlerror();
    *why = "cannot load " + path + ": " + (error != nullptr ? error : "unknown error");
    return nullptr;
  }
  void* entry = dlsym(module, kHttpServerEntry);
  if (entry == nullptr) {
    *why = path + " has no entry point " + kHttpServerEntry;
    // A module without the entry point is of no use, so it is unloaded before returning; only a
    // module whose entry was found stays loaded.
    dlclose(module);
    return nullptr;
  }
  return reinterpret_cast<StartHttpServerFunction>(entry);
}

}  // namespace

std::string WhyHttpMustNotStart(const HttpSettings& settings) {
  if (settings.tokens.empty()) {
    return "no token is set (http_tokens): without one any local user could send messages";
  }
  const bool tls = !settings.tls_certificate.empty() && !settings.tls_key.empty();
  // The loopback check comes before the pairing check, so a certificate without a key on a
  // non-loopback address reports the missing TLS, not the missing key.
  if (!tls && !IsLoopbackAddress(settings.address)) {
    return settings.address +
           " is not a loopback address and no TLS certificate and key are set "
           "(http_tls_certificate, http_tls_key)";
  }
  if (settings.tls_certificate.empty() != settings.tls_key.empty()) {
    return "a TLS certificate needs its key and a key its certificate (http_tls_certificate, "
           "http_tls_key)";
  }
  return "";
}

HttpInterface::HttpInterface() = default;

HttpInterface::~HttpInterface() {
  server_.reset();
  backend_.reset();
}

std::string HttpInterface::Start(GatewayServer* server) {
  GatewayConfig config;
  // An unreadable file: the defaults, with the interface off.
  ReadConfigRecord(server->config_path(), &config);
  const HttpSettings settings = HttpSettingsOf(config);
  // A port of 0 means the interface is off: no check runs and no sentence is returned.
  if (settings.port == 0) return "";
  const std::string not_started = "The HTTP interface is not started: ";
  if (const std::string why = WhyHttpMustNotStart(settings); !why.empty()) {
    return not_started + why + ".";
  }
  std::string why;
  const StartHttpServerFunction start = LoadModule(server->program_dir(), &why);
  if (start == nullptr) return not_started + why + ".";

  LogFile* log = &server->log();
  backend_ = std::make_unique<GatewayApi>(
      std::make_unique<ApiDatabase>(log, ApiDatabaseSettingsOf(config)), &server->state(),
      &server->config(), &server->status(), server->clock());
  HttpServerArgs args;
  args.backend = backend_.get();
  args.address = settings.address;
  args.port = static_cast<uint16_t>(settings.port);
  for (const HttpToken& token : settings.tokens) {
    args.tokens.push_back(ApiToken{token.secret, token.rights});
  }
  args.tls_certificate_path = settings.tls_certificate;
  args.tls_key_path = settings.tls_key;
  // The lambda holds only the log pointer, which stays valid because `server` outlives the
  // interface.
  args.log = [log](const std::string& line) { log->LogStamped("HTTP " + line); };
  // On a version mismatch the module has not touched args, so only the backend built here has to
  // be dropped.
  if (const int version = start(&args); version != kHttpServerInterface) {
    backend_.reset();
    return not_started + kHttpServerModule + " was built for another version of the program.";
  }
  if (args.server == nullptr) {
    backend_.reset();
    return not_started + args.why_not_started + ".";
  }
  server_ = std::move(args.server);
  // After WhyHttpMustNotStart, certificate and key are either both set or both empty, so the
  // certificate alone decides the scheme.
  const bool tls = !settings.tls_certificate.empty();
  return std::string("HTTP interface on ") + (tls ? "https://" : "http://") + Endpoint(settings) +
         "/v1.";
}

}  // namespace vexlo

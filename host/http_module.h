// The HTTP interface is a module, vexlo-http.so beside the program, that the
// program loads only when an HTTP port is set: the module links the HTTP
// server library and its TLS, which a gateway without the interface never
// maps. This header is the whole interface between the two; the module
// calls the gateway only through ApiBackend (api/api_port.h).
#ifndef VEXLO_HOST_HTTP_MODULE_H_
#define VEXLO_HOST_HTTP_MODULE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/api_port.h"

namespace vexlo {

inline constexpr char kHttpServerModule[] = "vexlo-http.so";
inline constexpr char kHttpServerEntry[] = "VexloStartHttpServer";
// Changes whenever HttpServerArgs, ApiBackend or the meaning of the result
// change.
inline constexpr int kHttpServerInterface = 2;

// A running server; destroying it stops it: no request is served after, and
// none is still inside the backend.
class HttpServer {
 public:
  virtual ~HttpServer() = default;
};

// What the server needs. The module checks `interface_version` and
// `args_size` before it touches anything else.
struct HttpServerArgs {
  int interface_version = kHttpServerInterface;
  size_t args_size = sizeof(HttpServerArgs);
  // Must outlive the server.
  ApiBackend* backend = nullptr;
  // A numeric IPv4 or IPv6 address, and the port (1..65535).
  std::string address;
  uint16_t port = 0;
  // At least one; a request's bearer token is compared with each in
  // constant time.
  std::vector<ApiToken> tokens;
  // PEM files; both empty: plain HTTP (only on a loopback address).
  std::string tls_certificate_path;
  std::string tls_key_path;
  // Lines for the activity log (thread safe; may be empty). Never given a
  // token.
  std::function<void(const std::string&)> log;
  // Set by the module: the running server, or null with the reason in
  // `why_not_started` ("cannot listen on 127.0.0.1:8080: Address already in
  // use").
  std::unique_ptr<HttpServer> server;
  std::string why_not_started;
};

// The entry point's type; the module defines it as extern "C". Returns
// kHttpServerInterface, or its own version without touching anything else
// of `args` when it differs.
using StartHttpServerFunction = int (*)(HttpServerArgs* args);

}  // namespace vexlo

#endif  // VEXLO_HOST_HTTP_MODULE_H_

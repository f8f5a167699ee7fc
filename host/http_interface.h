// HttpInterface: the HTTP interface of a gateway whose http_port is set. It
// checks the settings, opens the API's own database connection (ApiDatabase)
// and loads the server module (host/http_module.h), which serves the gateway
// through GatewayApi. A setting it refuses, or
// a server that cannot start, leaves the gateway running without the
// interface, saying why.
#ifndef VEXLO_HOST_HTTP_INTERFACE_H_
#define VEXLO_HOST_HTTP_INTERFACE_H_

#include <memory>
#include <string>

#include "host/http_module.h"

namespace vexlo {

class GatewayApi;
class GatewayServer;
struct HttpSettings;

// Why `settings` must not start a server, or empty when they may: no token
// (any local user could send paid messages), or an address beyond loopback
// without a TLS certificate and key.
std::string WhyHttpMustNotStart(const HttpSettings& settings);

class HttpInterface {
 public:
  HttpInterface();
  // Stops the server (no request is inside the backend after), then closes
  // the API's connection.
  ~HttpInterface();
  HttpInterface(const HttpInterface&) = delete;
  HttpInterface& operator=(const HttpInterface&) = delete;

  // Starts the interface of `server` when the configuration file sets its
  // port; does nothing otherwise. `server` must outlive the interface. The
  // sentence that says what happened ("HTTP interface on
  // http://127.0.0.1:8080/v1." or why not), empty when the port is not set.
  std::string Start(GatewayServer* server);

  bool running() const { return server_ != nullptr; }

 private:
  std::unique_ptr<GatewayApi> backend_;
  // Destroyed first: the server calls the backend until it has stopped.
  std::unique_ptr<HttpServer> server_;
};

}  // namespace vexlo

#endif  // VEXLO_HOST_HTTP_INTERFACE_H_

// The module's entry point: checks that the program speaks this module's
// interface, then starts the server.
#include "host/http_module.h"
#include "http/http_server.h"

extern "C" __attribute__((visibility("default"))) int VexloStartHttpServer(
    vexlo::HttpServerArgs* args) {
  using vexlo::HttpServerArgs;
  // Nothing of `args` but its first two members is read before they match.
  if (args == nullptr || args->interface_version != vexlo::kHttpServerInterface ||
      args->args_size != sizeof(HttpServerArgs)) {
    return vexlo::kHttpServerInterface;
  }
  args->why_not_started.clear();
  args->server = vexlo::ApiHttpServer::Start(*args, &args->why_not_started);
  return vexlo::kHttpServerInterface;
}

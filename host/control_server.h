// The gateway's side of the control channel: answers the start, pause,
// status and set requests of vexlo-config, one per call, for whichever
// window runs (the headless one, or the desktop window from its module).
#ifndef VEXLO_HOST_CONTROL_SERVER_H_
#define VEXLO_HOST_CONTROL_SERVER_H_

#include <functional>
#include <string>

#include "settings/information_page.h"

namespace vexlo {

class ControlListener;
class GatewayServer;
class WindowPort;

class ControlServer {
 public:
  // What only the window can do or knows.
  struct Window {
    // "SMS Server Start" and "SMS Server Pause".
    std::function<void()> start;
    std::function<void()> pause;
    // The counters as its Information page shows them.
    std::function<InformationValues()> information;
    // Shows the error box of a failed save.
    WindowPort* owner = nullptr;
  };

  // All must outlive the server.
  ControlServer(GatewayServer* server, ControlListener* listener, Window window);

  // Answers one request when one waits; returns at once otherwise. A peer
  // gets 1 s to send its request and 1 s to take the reply.
  void ServeOne();

  // The reply to one request line.
  std::string Answer(const std::string& request);

 private:
  // The values typed into pages of their own and applied as the window's
  // Apply does, or every refusal with nothing changed.
  std::string ApplySetRequest(const std::string& request);
  std::string Status();

  GatewayServer* const server_;
  ControlListener* const listener_;
  const Window window_;
};

}  // namespace vexlo

#endif  // VEXLO_HOST_CONTROL_SERVER_H_

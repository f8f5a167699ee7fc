// WindowHost: all that a window may call of the gateway. The desktop window
// lives in a module of its own (ui/) and gets this, not the gateway's object
// with everything it offers the worker and the pipelines.
#ifndef VEXLO_HOST_WINDOW_HOST_H_
#define VEXLO_HOST_WINDOW_HOST_H_

#include <memory>

#include "host/control_server.h"
#include "settings/settings_pages.h"

namespace vexlo {

class Clock;
class ControlListener;
class MainWindowCore;
class WindowPort;

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // The start-up, the Start and Pause commands and the exit sequence of the
  // gateway, driven by `window`, which shows their messages.
  virtual std::unique_ptr<MainWindowCore> NewMainWindowCore(WindowPort* window) = 0;
  // Sets (or clears, with nullptr) the window that shows status and messages.
  virtual void AttachWindow(WindowPort* window) = 0;
  // Whether the gateway runs (else it is paused), for the menus.
  virtual bool IsRunning() const = 0;
  // The clock of the window's own waits.
  virtual Clock* clock() = 0;
  // What the settings pages work on; `owner` shows the error box of a
  // failed save.
  virtual SettingsContext MakeSettingsContext(WindowPort* owner) = 0;
  // Answers the control channel's requests through `window`'s commands.
  virtual std::unique_ptr<ControlServer> NewControlServer(ControlListener* listener,
                                                          ControlServer::Window window) = 0;
};

}  // namespace vexlo

#endif  // VEXLO_HOST_WINDOW_HOST_H_

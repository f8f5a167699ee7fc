// The desktop window is a module, vexlo-window.so beside the program, that
// the program loads only where a display may be: the module links Qt, which
// a headless run (the service above all) never maps. The module takes the
// gateway's classes from the executable; this header is the whole interface
// between the two.
#ifndef VEXLO_HOST_WINDOW_MODULE_H_
#define VEXLO_HOST_WINDOW_MODULE_H_

#include <cstddef>
#include <functional>
#include <string>

#include "settings/settings_pages.h"

namespace vexlo {

class ControlListener;
class WindowHost;
class WindowPort;

inline constexpr char kDesktopWindowModule[] = "vexlo-window.so";
inline constexpr char kDesktopWindowEntry[] = "VexloRunDesktopWindow";
// The reason given by a program built without the desktop window
// (VEXLO_GUI=OFF).
inline constexpr char kDesktopWindowNotBuilt[] =
    "this program was built without the desktop window (VEXLO_GUI=OFF)";
// Changes whenever DesktopWindowArgs or the meaning of the results change.
inline constexpr int kDesktopWindowInterface = 3;

// What the window needs. The module checks `interface_version` and
// `args_size` before it touches anything else.
struct DesktopWindowArgs {
  int interface_version = kDesktopWindowInterface;
  size_t args_size = sizeof(DesktopWindowArgs);
  // What the window may call of the gateway; must outlive the call.
  WindowHost* host = nullptr;
  // The pages' context; the window sets its own `owner`.
  SettingsContext settings;
  // Asked every 100 ms whether a stop signal arrived; true issues
  // "Stop && Exit...". May be empty.
  std::function<bool()> poll_stop_signal;
  // Also shows the status lines and device values (the console of -app);
  // may be null.
  WindowPort* console = nullptr;
  // The control channel, listening, for the window to serve (vexlo-config
  // start, pause, status and set); may be null. Must outlive the call.
  ControlListener* control = nullptr;
  // Set by the module when it returns kDesktopWindowNotRun.
  std::string why_not_run;
};

// The results of the entry point.
enum DesktopWindowResult : int {
  // The exit sequence ended; the worker has finished.
  kDesktopWindowFinished = 0,
  // The exit gave up waiting for the worker, which may still be running.
  kDesktopWindowWorkerRunning = 1,
  // Nothing was started (no display could be opened); `why_not_run` says
  // why, and the headless window takes over.
  kDesktopWindowNotRun = 2,
  // The module was built for another version of this interface: nothing was
  // started and `args` was not touched.
  kDesktopWindowOtherInterface = 3,
};

// The entry point's type; the module defines it as extern "C".
using RunDesktopWindowFunction = int (*)(DesktopWindowArgs* args);

// Whether the environment names a display (a non-empty DISPLAY or
// WAYLAND_DISPLAY). False with the reason in *why otherwise.
bool DisplayNamed(std::string* why);

// Runs the desktop window from `program_dir`/vexlo-window.so, as
// RunDesktopWindowFunction does. A module that is missing, cannot be loaded,
// has no entry point or was built for another interface gives
// kDesktopWindowNotRun with the reason in args->why_not_run, and so does a
// program built without it; the module stays loaded only when it ran.
int RunDesktopWindowModule(const std::string& program_dir, DesktopWindowArgs* args);

}  // namespace vexlo

#endif  // VEXLO_HOST_WINDOW_MODULE_H_

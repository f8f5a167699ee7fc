// The module's entry point: chooses the display, creates the application
// object and runs the desktop window. Nothing here runs before the program
// has decided that a display may be there.
#include "host/window_module.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <cstring>
#include <string>

#include "platform/file_util.h"
#include "ui/desktop_window.h"

namespace vexlo {
namespace {

bool XDisplayOpens(const char* display) {
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  const bool opened = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return opened;
}

// A Wayland compositor answers on its socket.
bool WaylandDisplayAnswers(const std::string& display) {
  std::string path = display;
  if (path.empty() || path[0] != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr) return false;
    path = std::string(runtime) + "/" + display;
  }
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  FileDescriptor socket_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return socket_fd.get() >= 0 &&
         connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
             0;
}

bool WaylandPluginInstalled() {
  return QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                           "/platforms/libqwayland-generic.so");
}

// The platform plugin for the display that the environment names, checked
// before the application object exists: without a display the toolkit ends
// the process. Empty, with the reason in *why, when there is none; "*" when
// QT_QPA_PLATFORM chose one.
std::string ChoosePlatform(std::string* why) {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  if (chosen != nullptr && chosen[0] != '\0') return "*";
  // X first where both are there: the hot key is an X key grab.
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (display != nullptr && display[0] != '\0') {
    if (XDisplayOpens(display)) return "xcb";
    *why = std::string("cannot open the display ") + display;
  }
  if (wayland != nullptr && wayland[0] != '\0') {
    if (WaylandPluginInstalled() && WaylandDisplayAnswers(wayland)) return "wayland";
    if (!why->empty()) *why += "; ";
    *why += std::string("the Wayland display ") + wayland +
            " cannot be used (it does not answer, or Qt's Wayland plugin, qt6-wayland, is "
            "missing)";
  }
  return "";
}

}  // namespace
}  // namespace vexlo

extern "C" __attribute__((visibility("default"))) int VexloRunDesktopWindow(
    vexlo::DesktopWindowArgs* args) {
  using vexlo::DesktopWindowArgs;
  // Nothing of `args` but its first two members is read before they match.
  if (args == nullptr || args->interface_version != vexlo::kDesktopWindowInterface ||
      args->args_size != sizeof(DesktopWindowArgs)) {
    return vexlo::kDesktopWindowOtherInterface;
  }
  const std::string platform = vexlo::ChoosePlatform(&args->why_not_run);
  if (platform.empty()) return vexlo::kDesktopWindowNotRun;
  char program[] = "vexlo-sms-server";
  char platform_switch[] = "-platform";
  std::string platform_name = platform;
  char* argv[] = {program, platform_switch, platform_name.data(), nullptr};
  int argc = platform == "*" ? 1 : 3;
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName("Vexlo SMS Server");
  vexlo::DesktopWindow window(args->host, args->settings, args->poll_stop_signal, args->console);
  window.set_control(args->control);
  return window.RunModal() ? vexlo::kDesktopWindowFinished : vexlo::kDesktopWindowWorkerRunning;
}

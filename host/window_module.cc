#include "host/window_module.h"

#include <dlfcn.h>

#include <cstdlib>

namespace vexlo {

bool DisplayNamed(std::string* why) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  *why = "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
  return false;
}

int RunDesktopWindowModule(const std::string& program_dir, DesktopWindowArgs* args) {
#ifdef VEXLO_DISABLE_GUI
  // No module of this build exists; a stray one from another build would not
  // find the classes it takes from the program, which exports none.
  (void)program_dir;
  args->why_not_run = kDesktopWindowNotBuilt;
  return kDesktopWindowNotRun;
#else
  const std::string path = program_dir + "/" + kDesktopWindowModule;
  // RTLD_NOW: a module that needs something this program lacks fails here,
  // where the headless window can still take over, not in the middle of a run.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* error = dlerror();
    args->why_not_run = error != nullptr ? error : "cannot load " + path;
    return kDesktopWindowNotRun;
  }
  auto entry = reinterpret_cast<RunDesktopWindowFunction>(dlsym(module, kDesktopWindowEntry));
  if (entry == nullptr) {
    args->why_not_run = path + " has no entry point " + kDesktopWindowEntry;
    dlclose(module);
    return kDesktopWindowNotRun;
  }
  int result = entry(args);
  if (result == kDesktopWindowOtherInterface) {
    args->why_not_run = path + " was built for another version of the program";
    result = kDesktopWindowNotRun;
  }
  // A module that ran keeps its toolkit mapped to the end of the process:
  // the toolkit leaves exit handlers behind.
  if (result == kDesktopWindowNotRun) dlclose(module);
  return result;
#endif
}

}  // namespace vexlo

#include <sys/stat.h>

#include "host/host_main.h"
#include "platform/charset.h"
#include "platform/clock.h"

int main(int argc, char** argv) {
  // The program directory holds passwords and every message: nothing the
  // gateway creates there (database, logs, lock) is for other users.
  umask(077);
  vexlo::InitLocale();
  vexlo::PinLocalTimeZone();
  return vexlo::HostMain(argc, argv);
}

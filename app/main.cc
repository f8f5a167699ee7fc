#include "host/host_main.h"
#include "platform/charset.h"
#include "platform/clock.h"

int main(int argc, char** argv) {
  vexlo::InitLocale();
  vexlo::PinLocalTimeZone();
  return vexlo::HostMain(argc, argv);
}

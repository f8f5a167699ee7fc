#include "host/host_main.h"
#include "platform/charset.h"

int main(int argc, char** argv) {
  vexlo::InitLocale();
  return vexlo::HostMain(argc, argv);
}

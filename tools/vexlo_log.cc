// vexlo-log FILE...: prints the gateway's scrambled logs (VexloSVR.log and
// VexloSMS.log) in clear on standard output.
#include <cstdio>
#include <string>

#include "gateway/log_file.h"
#include "platform/file_util.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vexlo-log FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::string bytes;
    if (!vexlo::ReadWholeFile(argv[i], &bytes)) {
      std::perror(argv[i]);
      status = 1;
      continue;
    }
    vexlo::UnscrambleInPlace(&bytes, vexlo::kLogKey);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    if (!bytes.empty() && bytes.back() != '\n') std::fputc('\n', stdout);
  }
  return status;
}

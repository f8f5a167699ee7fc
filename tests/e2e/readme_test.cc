// The README's "Try it in one minute", command by command: the gateway runs as
// scripts/run leaves it (build/ holding the program, its log reader and the
// emulated phone linked as com1), and each command of the section runs in a
// shell from the directory above build/ until it prints what the README shows.
// Real time; the bounds are loose.
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/file_util.h"
#include "tests/fixtures/running_app.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

using std::chrono::seconds;

constexpr char kSection[] = "## Try it in one minute";
// A line of shown output that begins with it stands for any line that ends
// with the rest (the log's time stamps).
constexpr char kAnyStart[] = "\u2026";
// The longest wait the section announces is the 30-second read of the phone.
constexpr auto kCommandLimit = seconds(90);

// One command of the section and the output the README shows for it.
struct Step {
  std::string command;
  std::vector<std::string> output;
};

std::string TrimEnd(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(TrimEnd(line));
  return lines;
}

// The section's code blocks (indented by four blanks): "$ " starts a command;
// the lines after it are its output, except for a here-document ("<<'EOF'"),
// whose lines up to "EOF" belong to the command.
std::vector<Step> ReadSteps(const std::string& readme) {
  std::vector<Step> steps;
  const size_t begin = readme.find(std::string(kSection) + "\n");
  if (begin == std::string::npos) return steps;
  const size_t end = readme.find("\n## ", begin + 1);
  const std::vector<std::string> lines = Lines(readme.substr(begin, end - begin));
  bool in_document = false;
  for (const std::string& line : lines) {
    if (!line.starts_with("    ")) {
      in_document = false;
      continue;
    }
    const std::string code = line.substr(4);
    if (in_document) {
      steps.back().command += "\n" + code;
      in_document = code != "EOF";
    } else if (code.starts_with("$ ")) {
      steps.push_back({code.substr(2), {}});
      in_document = code.find("<<'EOF'") != std::string::npos;
    } else if (!steps.empty()) {
      steps.back().output.push_back(code);
    }
  }
  return steps;
}

bool Matches(const std::vector<std::string>& shown, const std::vector<std::string>& printed) {
  if (shown.size() != printed.size()) return false;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].starts_with(kAnyStart)) {
      if (!printed[i].ends_with(shown[i].substr(std::string(kAnyStart).size()))) return false;
    } else if (shown[i] != printed[i]) {
      return false;
    }
  }
  return true;
}

// Runs `command` with bash in `dir`; its standard output, and its exit code in
// *code.
std::string RunShell(const std::string& command, const std::string& dir, const std::string& path,
                     int* code) {
  const std::string script = dir + "/.step.sh";
  EXPECT_TRUE(testing::WriteFile(script, command + "\n"));
  const std::string line = "cd '" + dir + "' && PATH='" + path + "' bash .step.sh 2>&1";
  FILE* shell = popen(line.c_str(), "r");
  std::string printed;
  if (shell == nullptr) {
    *code = -1;
    return printed;
  }
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof(buffer), shell)) > 0) printed.append(buffer, got);
  const int status = pclose(shell);
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::filesystem::remove(script);
  return printed;
}

TEST(ReadmeTest, EveryCommandOfTryItInOneMinuteWorksAsWritten) {
  std::string readme;
  ASSERT_TRUE(ReadWholeFile(VEXLO_SOURCE_DIR "/README.md", &readme));
  const std::vector<Step> steps = ReadSteps(readme);
  // The insert, its check, the log, the message, its hex, its row, the inbox.
  ASSERT_GE(steps.size(), 7u) << "the README lost its section \"" << kSection << "\"";

  // As scripts/run leaves it.
  std::string run;
  ASSERT_TRUE(ReadWholeFile(VEXLO_SOURCE_DIR "/scripts/run", &run));
  ASSERT_NE(run.find("mkdir -p emulated-phone"), std::string::npos);
  ASSERT_NE(run.find("ln -s emulated-phone com1"), std::string::npos);
  testing::TempDir root;
  const std::string build = root.File("build");
  std::filesystem::create_directories(build + "/emulated-phone");
  std::filesystem::create_directory_symlink("emulated-phone", build + "/com1");
  std::filesystem::copy_file(VEXLO_BINARY_DIR "/vexlo-log", build + "/vexlo-log");
  testing::RunningApp app(build, "-app");
  ASSERT_TRUE(app.WaitForOutput("] Idle.\n", seconds(60))) << app.output();

  // Root needs no sudo, as the README says; where there is none, the
  // command runs without it.
  std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
  int code = 0;
  if (geteuid() == 0 && RunShell("command -v sudo", root.path(), path, &code).empty()) {
    std::filesystem::create_directory(root.File("bin"));
    ASSERT_TRUE(testing::WriteFile(root.File("bin/sudo"), "#!/bin/sh\nexec \"$@\"\n"));
    std::filesystem::permissions(root.File("bin/sudo"), std::filesystem::perms::owner_all);
    path = root.File("bin") + ":" + path;
  }

  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    std::string printed;
    const auto deadline = std::chrono::steady_clock::now() + kCommandLimit;
    // Until it prints what the README shows; a command that changes
    // something prints nothing and succeeds the first time.
    while (true) {
      printed = RunShell(step.command, root.path(), path, &code);
      if (code == 0 && Matches(step.output, Lines(printed))) break;
      if (std::chrono::steady_clock::now() >= deadline) break;
      app.ReadOutput(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(code, 0) << printed;
    EXPECT_TRUE(Matches(step.output, Lines(printed))) << "printed:\n" << printed;
  }

  std::chrono::milliseconds took{};
  EXPECT_EQ(app.StopWith(SIGINT, &took), 0) << app.output();
}

}  // namespace
}  // namespace vexlo

// Fuzz target: the POP3 client's reply readers, fed by a scripted server.
//
// The input is split at NUL bytes. The first part is the client's program, one
// letter a call: S Statistics, L List, R Retrieve, D Delete, Z GetMessageSize,
// Q Disconnect; R, D and Z take the message number from the digit after them
// ('-' for -1). Every later part is one reply of the server in order (the
// greeting first); a reply that begins with \x01 is sent without that byte and
// the server then closes the connection. All waits run on a virtual clock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "email/pop3_connection.h"
#include "email/pop3_message.h"
#include "platform/clock.h"
#include "tests/fixtures/scripted_pop3_server.h"
#include "tests/fixtures/virtual_clock.h"

namespace {

int MessageNumber(std::string_view program, size_t* i) {
  if (*i + 1 >= program.size()) return 1;
  char c = program[++*i];
  if (c == '-') return -1;
  return c >= '0' && c <= '9' ? c - '0' : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (parts.size() < 32) {
    size_t end = input.find('\0', start);
    parts.push_back(input.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const std::string_view program = parts[0].substr(0, 16);

  vexlo::VirtualClock clock;
  vexlo::testing::ScriptedPop3Server server;
  server.set_command_wait_ms(0);
  server.Attach(&clock);
  for (size_t i = 1; i < parts.size(); ++i) {
    if (!parts[i].empty() && parts[i][0] == '\x01') {
      server.ReplyAndClose(std::string(parts[i].substr(1)));
    } else {
      server.Reply(std::string(parts[i]));
    }
  }

  vexlo::Pop3Connection connection(&clock);
  connection.SetTimeout(500);
  if (connection.Connect("127.0.0.1", "user", "password", server.port()).ok()) {
    vexlo::Pop3Message message;
    for (size_t i = 0; i < program.size(); ++i) {
      int count = 0;
      int octets = 0;
      uint32_t listed = 0;
      switch (program[i]) {
        case 'S':
          connection.Statistics(&count, &octets);
          break;
        case 'L':
          connection.List();
          break;
        case 'R':
          if (connection.Retrieve(MessageNumber(program, &i), &message).ok()) message.GetBody();
          break;
        case 'D':
          connection.Delete(MessageNumber(program, &i));
          break;
        case 'Z':
          connection.GetMessageSize(MessageNumber(program, &i), &listed);
          break;
        case 'Q':
          connection.Disconnect();
          break;
        default:
          break;
      }
    }
  }
  connection.Disconnect();
  return 0;
}

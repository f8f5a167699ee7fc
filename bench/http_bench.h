// The HTTP interface under load: sends and state requests per second from
// keep-alive clients, and what the server costs in resident memory.
#ifndef VEXLO_BENCH_HTTP_BENCH_H_
#define VEXLO_BENCH_HTTP_BENCH_H_

#include <string>

namespace vexlo {

struct HttpThroughput {
  bool ok = false;
  int sends = 0;    // Accepted (201) in the measured time.
  int refused = 0;  // Any other answer.
  double sends_per_s = 0;
  int states = 0;
  double states_per_s = 0;
  int rows = 0;  // Outgoing rows in the database afterwards.
};

// `clients` threads, each on one kept-alive connection, post one-recipient
// messages for `seconds` seconds, then ask for their states as long, to
// vexlo-sms-server -app on the default SQLite database with the AT modem
// simulator, the worker running.
HttpThroughput MeasureHttpThroughput(int clients, int seconds);

// One idle gateway's memory: its peak resident set and its private pages.
struct IdleMemory {
  double peak_mb = -1;
  double private_mb = -1;
};

struct HttpMemory {
  bool ok = false;
  IdleMemory off;    // Without the interface.
  IdleMemory plain;  // With it, plain HTTP on loopback.
  IdleMemory tls;    // With it over TLS.
};

HttpMemory MeasureHttpMemory(int idle_seconds);

}  // namespace vexlo

#endif  // VEXLO_BENCH_HTTP_BENCH_H_

/*
 * Starts the gateway in a temporary directory with its HTTP interface module and measures it with
 * libcurl clients. MeasureHttpThroughput runs two timed phases through Hammer. The first posts
 * messages and keeps each returned id per client, the second asks for the states of those ids, and
 * afterwards the stored rows are counted against the accepted posts. MeasureHttpMemory starts
 * three gateways in turn: without the interface, with plain HTTP and with TLS. It lets each one
 * idle and reads its memory from /proc before stopping it.
 */
#include "bench/http_bench.h"

#include <curl/curl.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "config/config_extension.h"
#include "database/database_session.h"
#include "gateway/log_file.h"
#include "tests/fixtures/running_app.h"
#include "tests/fixtures/silent_listener.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kToken[] = "benchmark-token-0123456789abcdef";

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The libcurl write callback appends each chunk to the std::string given as write data. It returns
// the full chunk length, because libcurl aborts the transfer on any other return.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One client: its connection stays open from request to request.
class Client {
 public:
  // The header list is built once and reused by every request. curl_slist_append returns the list
  // head, which is released from headers_ and taken back, so the list has one owner at a time.
  Client(std::string base, std::string ca_file)
      : base_(std::move(base)), ca_file_(std::move(ca_file)), curl_(curl_easy_init()) {
    headers_.reset(
        curl_slist_append(nullptr, (std::string("Authorization: Bearer ") + kToken).c_str()));
    headers_.reset(curl_slist_append(headers_.release(), "Content-Type: application/json"));
  }

  // The status of the answer (0: none) and its body.
  long Request(const char* method, const std::string& path, const std::string& body,
               std::string* answer) {
    answer->clear();
    // Every option is set again on each call because one handle serves both POST and GET. Reusing
    // the handle lets libcurl keep the connection open between requests.
    CURL* curl = curl_.get();
    const std::string url = base_ + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, answer);
    if (!ca_file_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
    if (std::string(method) == "POST") {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      // POSTFIELDS does not copy the body; body stays alive here until curl_easy_perform returns
      // within this call.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    long status = 0;
    // A transport failure or the 30 s timeout leaves status at 0, which never equals a wanted
    // status.
    if (curl_easy_perform(curl) == CURLE_OK) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    return status;
  }

 private:
  const std::string base_;
  const std::string ca_file_;
  std::unique_ptr<CURL, CurlDeleter> curl_;
  std::unique_ptr<curl_slist, SlistDeleter> headers_;
};

// The interface's settings on `port`, with TLS when `certificate` is set.
void TurnHttpOn(GatewayConfig& c, int port, const std::string& certificate,
                const std::string& key) {
  // The settings are stored as text values in the config's extension block, and the port is
  // written in decimal.
  SetExtensionValue(&c.extension, "http_port", std::to_string(port));
  SetExtensionValue(&c.extension, "http_tokens", std::string(kToken) + ":send+read");
  SetExtensionValue(&c.extension, "http_tls_certificate", certificate);
  SetExtensionValue(&c.extension, "http_tls_key", key);
}

void CopyModule(const testing::TempDir& dir) {
  std::filesystem::copy_file(VEXLO_BINARY_DIR "/vexlo-http.so", dir.File("vexlo-http.so"));
}

// Until /health answers 200, keeping the program's output drained.
bool WaitUntilHealthy(testing::RunningApp& app, Client& client) {
  const auto deadline = SteadyClock::now() + seconds(90);
  std::string answer;
  while (SteadyClock::now() < deadline) {
    if (client.Request("GET", "/health", "", &answer) == 200) return true;
    // Waits up to 200 ms for output past what was already read. This spaces the probes and reads
    // the program's output in the meantime.
    app.WaitForOutput("\x01", milliseconds(200), app.output().size());
  }
  return false;
}

int CountRows(const testing::TempDir& dir) {
  testing::ScopedCurrentDir here(dir.path());
  VirtualClock clock;
  LogFile log(&clock);
  DatabaseSession database(&log);
  database.SetConnectionString(kDefaultConnectionString);
  database.OpenQuery("select count(*) as n from smsout");
  return database.GetFieldInt("n");
}

// Runs `request` on `clients` threads for `duration`; the answers that
// were `wanted`, and the others.
template <typename Request>
std::pair<int, int> Hammer(int clients, seconds duration, const std::string& base, long wanted,
                           Request request) {
  // The counters are atomic because every client thread adds to them.
  std::atomic<int> good{0};
  std::atomic<int> bad{0};
  const auto deadline = SteadyClock::now() + duration;
  std::vector<std::jthread> threads;
  for (int index = 0; index < clients; ++index) {
    // Each thread builds its own Client, so no curl handle is used by two threads. n counts that
    // thread's requests and is passed on to request.
    threads.emplace_back([&, index] {
      Client client(base, "");
      std::string answer;
      for (int n = 0; SteadyClock::now() < deadline; ++n) {
        (request(client, index, n, &answer) == wanted ? good : bad).fetch_add(1);
      }
    });
  }
  // Clearing the vector joins every jthread, so the counts are final before they are read.
  threads.clear();
  return {good.load(), bad.load()};
}

}  // namespace

HttpThroughput MeasureHttpThroughput(int clients, int duration_s) {
  HttpThroughput r;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  testing::TempDir dir;
  testing::AtModemSimulator modem;
  const int port = testing::FreeLoopbackPort();
  PrepareGateway(dir, &modem, [&](GatewayConfig& c) { TurnHttpOn(c, port, "", ""); });
  CopyModule(dir);
  // Creates the default database with no rows, so the final count holds only rows added by
  // accepted posts.
  InsertRows(dir, 0);
  testing::RunningApp app(dir.path(), "-app");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  Client probe(base, "");
  // If the gateway never becomes healthy, r comes back with ok false and every count at zero.
  if (!WaitUntilHealthy(app, probe)) return r;

  // There is one id list per client, and each list is written only by its own thread.
  std::vector<std::vector<int64_t>> ids(static_cast<size_t>(clients));
  const auto [sends, refused] = Hammer(
      clients, seconds(duration_s), base, 201,
      [&ids](Client& client, int index, int n, std::string* answer) {
        // For index 2 and n 5 the body is {"to":"+15551000002","text":"Benchmark message 5"}.
        const std::string body = R"({"to":"+1555)" + std::to_string(1000000 + index) +
                                 R"(","text":"Benchmark message )" + std::to_string(n) + R"("})";
        const long status = client.Request("POST", "/v1/messages", body, answer);
        if (status == 201) {
          // {"ids":[N]}
          ids[static_cast<size_t>(index)].push_back(
              std::atoll(answer->c_str() + answer->find('[') + 1));
        }
        return status;
      });
  r.sends = sends;
  r.refused = refused;
  r.sends_per_s = static_cast<double>(sends) / duration_s;
  // The second phase runs for the same length of time. Each client asks in turn for the states of
  // its own ids, with n % count choosing one: with 3 ids, request 4 asks for the second.
  const auto [states, failed] = Hammer(
      clients, seconds(duration_s), base, 200,
      [&ids](Client& client, int index, int n, std::string* answer) {
        const std::vector<int64_t>& own = ids[static_cast<size_t>(index)];
        // A client with no accepted post has nothing to ask for. It returns 0, which is never 200,
        // so each of its turns counts as failed.
        if (own.empty()) return 0L;
        return client.Request(
            "GET", "/v1/messages/" + std::to_string(own[static_cast<size_t>(n) % own.size()]), "",
            answer);
      });
  r.states = states;
  // Failed state requests are added to refused.
  r.refused += failed;
  r.states_per_s = static_cast<double>(states) / duration_s;
  milliseconds took{};
  const bool stopped = app.StopWith(SIGTERM, &took) == 0;
  r.rows = CountRows(dir);
  // ok needs a zero exit after SIGTERM and exactly one stored row per accepted post.
  r.ok = stopped && r.rows == sends;
  return r;
}

HttpMemory MeasureHttpMemory(int idle_seconds) {
  HttpMemory r;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // 0: off; 1: plain; 2: TLS.
  auto measure = [idle_seconds](int mode) -> IdleMemory {
    testing::TempDir dir;
    testing::AtModemSimulator modem;
    const int port = testing::FreeLoopbackPort();
    const std::string certificate = dir.File("cert.pem");
    const std::string key = dir.File("key.pem");
    if (mode == 2 &&
        std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                     "-days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                     key + "' -out '" + certificate + "' 2>/dev/null")
                        .c_str()) != 0) {
      return {};
    }
    PrepareGateway(dir, &modem, [&](GatewayConfig& c) {
      if (mode != 0) TurnHttpOn(c, port, mode == 2 ? certificate : "", mode == 2 ? key : "");
    });
    CopyModule(dir);
    InsertRows(dir, 0);
    testing::RunningApp app(dir.path(), "-app");
    // Memory is measured only after the program reports itself idle and, when the interface is on,
    // answers /health.
    if (!app.WaitForOutput("] Idle.\n", seconds(60))) return {};
    if (mode != 0) {
      Client probe(
          (mode == 2 ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port),
          mode == 2 ? certificate : "");
      if (!WaitUntilHealthy(app, probe)) return {};
    }
    const auto begin = SteadyClock::now();
    // Idles for idle_seconds, reading the program's output at most 500 ms apart.
    while (SteadyClock::now() - begin < seconds(idle_seconds)) {
      app.WaitForOutput("\x01", milliseconds(500), app.output().size());
    }
    // The figures are read before the stop, while the process still exists, and are kept only if
    // it then exits with 0.
    const IdleMemory memory{PeakRssMb(app.pid()), PrivateMb(app.pid())};
    milliseconds took{};
    return app.StopWith(SIGTERM, &took) == 0 ? memory : IdleMemory{};
  };
  r.off = measure(0);
  r.plain = measure(1);
  r.tls = measure(2);
  // ok needs all three peaks to have been read; a failed mode keeps -1.
  r.ok = r.off.peak_mb > 0 && r.plain.peak_mb > 0 && r.tls.peak_mb > 0;
  return r;
}

}  // namespace vexlo

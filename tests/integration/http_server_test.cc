// The HTTP module as the program loads it (dlopen of the built
// vexlo-http.so), on a loopback port, driven by libcurl and, for the hostile
// clients, by raw sockets; the gateway is a scripted ApiBackend.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "host/http_module.h"
#include "platform/file_util.h"
#include "tests/fixtures/silent_listener.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

using std::chrono::steady_clock;

// Three bearer tokens, each mapped to one right in Args. The "wrong token" case sends kSendToken
// with its last character dropped, so a prefix of a valid token must not match.
constexpr char kSendToken[] = "send-token-0123456789";
constexpr char kReadToken[] = "read-token-abcdefghij";
constexpr char kAdminToken[] = "admin-token-klmnopqrs";

// Records what the server asked; answers as scripted.
class FakeBackend : public ApiBackend {
 public:
  // One Send as the backend received it, so tests can check that recipients and text arrive
  // unchanged and in order.
  struct SendCall {
    std::vector<std::string> recipients;
    std::string text;
  };

  // Fills ids with 100, 101, … in recipient order, so two recipients give the [100,101] the "send"
  // case expects. The ids are filled even when status_ is a failure, so a failing status must
  // alone decide the answer.
  ApiStatus Send(const std::vector<std::string>& recipients, const std::string& text,
                 std::vector<int64_t>* ids) override {
    // Every method takes mutex_ because the server calls the backend from its own threads while
    // the test thread reads the records.
    std::lock_guard lock(mutex_);
    sends_.push_back({recipients, text});
    for (size_t index = 0; index < recipients.size(); ++index) ids->push_back(100 + index);
    return status_;
  }
  // Records the id before answering, so a not-found lookup still counts in calls().
  ApiStatus State(int64_t id, ApiMessageState* state) override {
    std::lock_guard lock(mutex_);
    states_.push_back(id);
    // Id 404 yields kNotFound whatever status_ holds. Any other id gets a fixed delivered state
    // that echoes the asked id, as the "state" case's "id":42 shows.
    if (id == 404) return {ApiStatus::Code::kNotFound, "no message 404"};
    *state = {id, "delivered", "+15551234567", "2026-01-02 03:04:05", ""};
    return status_;
  }
  // Returns two messages with ids after+1 and after+7. For example, after=5 gives ids 6 and 12,
  // and a bare request (after 0) ends at 7, which the "next_after" case expects.
  ApiStatus Inbox(int64_t after, int limit, std::vector<ApiReceivedMessage>* messages) override {
    std::lock_guard lock(mutex_);
    inboxes_.push_back({after, limit});
    // The first text carries non-ASCII bytes, which the inbox case expects back byte for byte in
    // the JSON.
    messages->push_back({after + 1, "+4917012345", "Hall\xC3\xB6", "2026-01-02 03:04:05"});
    messages->push_back({after + 7, "+4917012345", "second", "2026-01-02 03:04:06"});
    return status_;
  }
  // The queue figures become vexlo_outgoing_waiting 3 and vexlo_outgoing_oldest_age_seconds 125 in
  // /metrics. status_ also governs this call, so a failing status makes those lines disappear.
  ApiStatus Queue(ApiQueue* queue) override {
    std::lock_guard lock(mutex_);
    *queue = {3, 125};
    return status_;
  }
  // Has no status of its own and ignores status_. It is the only source for /health and
  // /v1/status, scripted through set_gateway.
  ApiGatewayStatus GatewayStatus() override {
    std::lock_guard lock(mutex_);
    return gateway_;
  }
  // Ignores status_. While stopping is set it refuses with kUnavailable, which the admin test
  // expects as 503; otherwise it flips running.
  ApiStatus SetRunning(bool running) override {
    std::lock_guard lock(mutex_);
    if (gateway_.stopping) return {ApiStatus::Code::kUnavailable, "The gateway is stopping."};
    gateway_.running = running;
    return ApiStatus::Ok();
  }

  void set_gateway(ApiGatewayStatus gateway) {
    std::lock_guard lock(mutex_);
    gateway_ = std::move(gateway);
  }
  // Lets a test see whether pause or start reached the gateway.
  bool running() {
    std::lock_guard lock(mutex_);
    return gateway_.running;
  }
  // The status every later Send, State, Inbox and Queue returns until it is set again.
  void set_status(ApiStatus status) {
    std::lock_guard lock(mutex_);
    status_ = std::move(status);
  }
  std::vector<SendCall> sends() {
    std::lock_guard lock(mutex_);
    return sends_;
  }
  // Counts only Send, State and Inbox calls; Queue, GatewayStatus and SetRunning are not counted.
  // Tests therefore use zero to show that no request got as far as message handling.
  size_t calls() {
    std::lock_guard lock(mutex_);
    return sends_.size() + states_.size() + inboxes_.size();
  }
  // The (after, limit) pairs the server passed, which show its defaults and that invalid queries
  // never reached the gateway.
  std::vector<std::pair<int64_t, int>> inboxes() {
    std::lock_guard lock(mutex_);
    return inboxes_;
  }

 private:
  std::mutex mutex_;
  // Default-constructed. The endpoint tests never set it and still expect 201 and 200, so they
  // rely on this default letting calls succeed.
  ApiStatus status_;
  std::vector<SendCall> sends_;
  std::vector<int64_t> states_;
  std::vector<std::pair<int64_t, int>> inboxes_;
  // Default-constructed until set_gateway. Tests that read /health, /v1/status or /metrics set it
  // first.
  ApiGatewayStatus gateway_;
};

// A gateway running with both sessions, as a monitor wants to see it.
ApiGatewayStatus HealthyGateway() {
  // /health wants running, both connections and no stopping. Each health case starts from this
  // value and changes one of those fields.
  ApiGatewayStatus gateway;
  gateway.running = true;
  gateway.device_connected = true;
  gateway.database_connected = true;
  gateway.status_text = "Idle";
  gateway.manufacturer = "Acme";
  gateway.signal_percent = 61;
  gateway.network = "home";
  gateway.sent = 7;
  return gateway;
}

// code is curl's transport result. status stays 0 when no HTTP answer arrived, which tests use to
// detect a closed connection or a protocol mismatch.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;
};

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Serves as both body and header callback. Returning the full byte count lets curl go on; any
// shorter count would abort the transfer.
size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One request as a value: method, path, token, body and extra headers. With and Chunked return
// varied copies, so a base Call stays unchanged.
struct Call {
  Call(std::string method, std::string path, std::string token, std::string body = "",
       std::string content_type = "application/json")
      : method(std::move(method)),
        path(std::move(path)),
        token(std::move(token)),
        body(std::move(body)),
        content_type(std::move(content_type)) {}
  Call With(std::string header) const {
    Call call = *this;
    call.headers.push_back(std::move(header));
    return call;
  }
  Call Chunked() const {
    Call call = *this;
    call.chunked = true;
    return call;
  }

  std::string method;
  std::string path;
  // Never sent as an empty Bearer value, so "no token" really omits the header.
  std::string token;  // Empty: no Authorization header.
  std::string body;
  std::string content_type;
  std::vector<std::string> headers;
  bool chunked = false;
};

// Uses a fresh easy handle per call, so each request opens its own connection, unlike the
// keep-alive test. ca_file, when given, is the only CA curl trusts.
Reply Perform(const std::string& base, const Call& call, const std::string& ca_file = "") {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  std::unique_ptr<curl_slist, SlistDeleter> list;
  // curl_slist_append returns the new list head. Releasing first and resetting with the result
  // keeps the list owned and freed exactly once.
  auto add = [&](const std::string& header) {
    list.reset(curl_slist_append(list.release(), header.c_str()));
  };
  Reply reply;
  const std::string url = base + call.path;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // HEAD needs NOBODY. Naming HEAD as a custom request alone would leave curl expecting a body
  // after the headers.
  if (call.method == "HEAD") {
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }
  // Bounds every call, so a server that never answers fails the test instead of hanging it.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 15000L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &Append);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply.headers);
  if (!ca_file.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca_file.c_str());
  if (!call.token.empty()) add("Authorization: Bearer " + call.token);
  // Only POST carries a body and Content-Type; GET, HEAD and DELETE send neither.
  if (call.method == "POST") {
    // The explicit size sends exactly body.size() bytes without relying on a terminator.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(call.body.size()));
    add("Content-Type: " + call.content_type);
    // With this header curl sends the body in chunks with no Content-Length, so the server cannot
    // check the size before reading.
    if (call.chunked) add("Transfer-Encoding: chunked");
  }
  // Extra headers go last, after Authorization and Content-Type.
  for (const std::string& header : call.headers) add(header);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list.get());
  reply.code = curl_easy_perform(curl.get());
  // Left at 0 when no response line came back.
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

// A raw IPv4 loopback socket for clients curl cannot imitate. On a failed connect it returns an
// empty FileDescriptor, which callers check with valid().
FileDescriptor Connect(uint16_t port) {
  FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return {};
  return fd;
}

// What the peer says until it closes or `limit` passes.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit) {
  std::string out;
  // One deadline for the whole read, not per recv, so a peer trickling bytes cannot stretch the
  // wait.
  const auto end = steady_clock::now() + limit;
  while (steady_clock::now() < end) {
    pollfd readable{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now());
    // Adds 1 ms so that a remainder under 1 ms still waits instead of spinning on a zero timeout.
    // A timeout or poll error ends the read.
    if (poll(&readable, 1, static_cast<int>(left.count()) + 1) <= 0) break;
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    // recv returns 0 when the peer closes, which is the normal end.
    if (got <= 0) break;
    out.append(buffer, got);
  }
  return out;
}

// The module, loaded as the program loads it, and one server of it.
class HttpServerTest : public ::testing::Test {
 protected:
  // Initialises curl once for the suite, before any handle exists.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  void SetUp() override {
    // RTLD_NOW makes an unresolved symbol fail here rather than mid-test. RTLD_LOCAL keeps the
    // module's symbols out of the global namespace.
    module_ = dlopen(VEXLO_BINARY_DIR "/vexlo-http.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    // The entry point is looked up by name and cast to the function type the host expects.
    entry_ = reinterpret_cast<StartHttpServerFunction>(dlsym(module_, kHttpServerEntry));
    ASSERT_NE(entry_, nullptr);
  }
  void TearDown() override {
    // The server must go before dlclose, because its destructor is code inside the module.
    args_.server.reset();
    if (module_ != nullptr) dlclose(module_);
  }

  // Each call picks a new free loopback port, so a second server from Args does not collide unless
  // its port is copied.
  HttpServerArgs Args() {
    HttpServerArgs args;
    args.backend = &backend_;
    args.address = "127.0.0.1";
    args.port = testing::FreeLoopbackPort();
    args.tokens = {
        {kSendToken, kApiRightSend}, {kReadToken, kApiRightRead}, {kAdminToken, kApiRightAdmin}};
    // Runs on server threads, hence the lock. The log collects one line per logged request for
    // later search.
    args.log = [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_ += line + "\n";
    };
    return args;
  }
  // Starts args_; the test fails when the server does not start.
  void Start() {
    // The entry returns the module's interface version and puts the server in args_.server. Tests
    // may change args_ before calling this.
    ASSERT_EQ(entry_(&args_), kHttpServerInterface);
    ASSERT_NE(args_.server, nullptr) << args_.why_not_started;
    // The scheme follows whether a certificate path was set, so TLS tests get an https base.
    base_ = std::string(args_.tls_certificate_path.empty() ? "http" : "https") +
            "://127.0.0.1:" + std::to_string(args_.port);
  }
  // Why the start of `args` failed; empty when it started.
  std::string StartFails(HttpServerArgs args) {
    // args is taken by value. A server that did start is destroyed with args on return, and the
    // test sees "".
    EXPECT_EQ(entry_(&args), kHttpServerInterface);
    return args.server == nullptr ? args.why_not_started : "";
  }
  std::string log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }
  Reply Send(const std::string& body) {
    return Perform(base_, Call("POST", "/v1/messages", kSendToken, body));
  }

  void* module_ = nullptr;
  StartHttpServerFunction entry_ = nullptr;
  FakeBackend backend_;
  // Built from Args at construction. backend_ is declared above, and the log lambda reaches log_
  // only through this when it runs.
  HttpServerArgs args_ = Args();
  std::string base_;
  std::mutex log_mutex_;
  std::string log_;
};

// A table of requests with the status, a body fragment and a header fragment each must show. An
// empty fragment always matches.
TEST_F(HttpServerTest, EndpointsRightsAndErrors) {
  Start();
  struct Case {
    const char* name;
    Call call;
    long status;
    std::string in_body;     // Part of the answer's body.
    std::string in_headers;  // Part of the answer's headers.
  };
  const std::string good = R"({"to": ["+15551234567", "0711"], "text": "Hi"})";
  const Case cases[] = {
      {"send",
       {"POST", "/v1/messages", kSendToken, good},
       201,
       R"({"ids":[100,101]})",
       "Content-Type: application/json; charset=utf-8"},
      {"send, type with charset",
       {"POST", "/v1/messages", kSendToken, good, "Application/JSON; charset=utf-8"},
       201,
       "ids",
       "Cache-Control: no-store"},
      {"send with 100-continue",
       Call("POST", "/v1/messages", kSendToken, good).With("Expect: 100-continue"), 201, "ids", ""},
      {"send with a read token", {"POST", "/v1/messages", kReadToken, good}, 403, "error", ""},
      {"send, no token",
       {"POST", "/v1/messages", "", good},
       401,
       "error",
       "WWW-Authenticate: Bearer"},
      {"send, wrong token",
       {"POST", "/v1/messages", "send-token-012345678", good},
       401,
       "error",
       "WWW-Authenticate: Bearer"},
      {"send, not JSON",
       {"POST", "/v1/messages", kSendToken, "{\"to\": "},
       400,
       R"("field":"body")",
       ""},
      {"send, bad recipient",
       {"POST", "/v1/messages", kSendToken, R"({"to": ["123", "12a3"], "text": "x"})"},
       400,
       R"(recipient 2, \"12a3\")",
       ""},
      {"send, 33 parts",
       {"POST", "/v1/messages", kSendToken,
        R"({"to": "123", "text": ")" + std::string(32 * 153 + 1, 'a') + "\"}"},
       400,
       R"("field":"text")",
       ""},
      {"send, unknown field",
       {"POST", "/v1/messages", kSendToken, R"({"to": "123", "txt": "x"})"},
       400,
       R"("field":"txt")",
       ""},
      {"send, form body",
       {"POST", "/v1/messages", kSendToken, good, "text/plain"},
       415,
       "error",
       ""},
      {"state",
       {"GET", "/v1/messages/42", kReadToken},
       200,
       R"({"delivery_time":"2026-01-02 03:04:05","id":42,"recipient":"+15551234567",)"
       R"("state":"delivered"})",
       ""},
      {"state with a send token", {"GET", "/v1/messages/42", kSendToken}, 403, "error", ""},
      {"state, not found", {"GET", "/v1/messages/404", kReadToken}, 404, "no message 404", ""},
      {"state, id 0", {"GET", "/v1/messages/0", kReadToken}, 400, "positive", ""},
      {"state, id -1", {"GET", "/v1/messages/-1", kReadToken}, 400, "positive", ""},
      {"state, id over int64",
       {"GET", "/v1/messages/9223372036854775808", kReadToken},
       400,
       "positive",
       ""},
      {"state, id with letters", {"GET", "/v1/messages/12ab", kReadToken}, 400, "positive", ""},
      {"inbox",
       {"GET", "/v1/inbox?after=5&limit=2", kReadToken},
       200,
       "{\"messages\":[{\"from\":\"+4917012345\",\"id\":6,\"text\":\"Hall\xC3\xB6\",\"time\":"
       "\"2026-01-02 03:04:05\"},",
       ""},
      {"inbox, next_after", {"GET", "/v1/inbox", kReadToken}, 200, R"("next_after":7})", ""},
      {"inbox, limit 101",
       {"GET", "/v1/inbox?limit=101", kReadToken},
       400,
       R"("field":"limit")",
       ""},
      {"inbox, limit 0", {"GET", "/v1/inbox?limit=0", kReadToken}, 400, R"("field":"limit")", ""},
      {"inbox, negative after",
       {"GET", "/v1/inbox?after=-1", kReadToken},
       400,
       R"("field":"after")",
       ""},
      {"unknown path", {"GET", "/v1/outbox", kReadToken}, 404, "error", ""},
      {"path below an id", {"GET", "/v1/messages/1/x", kReadToken}, 404, "error", ""},
      {"wrong method", {"GET", "/v1/messages", kSendToken}, 405, "error", "Allow: POST"},
      {"wrong method on inbox",
       {"DELETE", "/v1/inbox", kReadToken},
       405,
       "error",
       "Allow: GET, HEAD"},
      {"head of a message", {"HEAD", "/v1/messages/42", kReadToken}, 200, "", ""},
      {"head without a token", {"HEAD", "/v1/inbox", ""}, 401, "", "WWW-Authenticate: Bearer"},
  };
  // Every case, errors and HEAD included, must carry the JSON content type.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs on its own connection in order, so backend records appear in table order.
    const Reply reply = Perform(base_, c.call);
    ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_NE(reply.body.find(c.in_body), std::string::npos) << reply.body;
    EXPECT_NE(reply.headers.find(c.in_headers), std::string::npos) << reply.headers;
    EXPECT_NE(reply.headers.find("Content-Type: application/json; charset=utf-8"),
              std::string::npos);
  }
  // Only the three good sends reached the gateway, as given.
  const auto sends = backend_.sends();
  // Only "send", "send, type with charset" and "send with 100-continue" pass validation and
  // rights; every refused send stops before the gateway.
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_EQ(sends[0].recipients, (std::vector<std::string>{"+15551234567", "0711"}));
  EXPECT_EQ(sends[0].text, "Hi");
  // {5,2} comes from the query. {0,50} comes from the bare inbox request, which shows the
  // defaults. The limit and after errors, and the tokenless HEAD, never called Inbox.
  EXPECT_EQ(backend_.inboxes(), (std::vector<std::pair<int64_t, int>>{{5, 2}, {0, 50}}));
  // One line per request, and never a token.
  const std::string lines = log();
  // A log line holds the client address, method, path and status.
  EXPECT_NE(lines.find("127.0.0.1 POST /v1/messages 201"), std::string::npos) << lines;
  EXPECT_NE(lines.find("GET /v1/messages/404 404"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("token"), std::string::npos) << lines;
}

// /health is asked without a token. Each case yields a fixed JSON body whose reason names the
// first failed condition.
TEST_F(HttpServerTest, HealthNeedsNoTokenAndSaysWhyNot) {
  Start();
  struct Case {
    const char* name;
    // A plain function pointer, which captureless lambdas convert to.
    void (*change)(ApiGatewayStatus*);
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"healthy", [](ApiGatewayStatus*) {}, 200, R"({"status":"ok"})"},
      {"paused", [](ApiGatewayStatus* g) { g->running = false; }, 503,
       R"({"reason":"paused","status":"unavailable"})"},
      {"device away", [](ApiGatewayStatus* g) { g->device_connected = false; }, 503,
       R"({"reason":"device not connected","status":"unavailable"})"},
      {"database away", [](ApiGatewayStatus* g) { g->database_connected = false; }, 503,
       R"({"reason":"database not connected","status":"unavailable"})"},
      {"stopping",
       [](ApiGatewayStatus* g) {
         g->stopping = true;
         g->running = false;
       },
       503, R"({"reason":"stopping","status":"unavailable"})"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case starts from a healthy gateway, so exactly one condition differs.
    ApiGatewayStatus gateway = HealthyGateway();
    test.change(&gateway);
    backend_.set_gateway(gateway);
    const Reply reply = Perform(base_, Call("GET", "/health", ""));
    EXPECT_EQ(reply.status, test.status);
    EXPECT_EQ(reply.body, test.body);
  }
  // Restored so the HEAD and POST checks below see a healthy gateway.
  backend_.set_gateway(HealthyGateway());
  EXPECT_EQ(Perform(base_, Call("HEAD", "/health", "")).status, 200);
  const Reply post = Perform(base_, Call("POST", "/health", "", "{}"));
  EXPECT_EQ(post.status, 405);
  EXPECT_NE(post.headers.find("Allow: GET, HEAD"), std::string::npos) << post.headers;
  // Answered looks are counted, not logged; a failed one is logged.
  EXPECT_EQ(log().find("/health 200"), std::string::npos) << log();
  // The 503 answers from the cases above are logged, while the 200 answers are not.
  EXPECT_NE(log().find("/health 503"), std::string::npos) << log();
}

// Read rights cover status and metrics, and admin rights cover pause and start. The metrics body
// reflects the gateway, the queue and the requests counted so far.
TEST_F(HttpServerTest, StatusMetricsAndAdminNeedTheirRights) {
  Start();
  backend_.set_gateway(HealthyGateway());
  // Makes one 404 on the templated path, so the request counter below has exactly one entry for
  // /v1/messages/{id} with code 404.
  ASSERT_EQ(Perform(base_, Call("GET", "/v1/messages/404", kReadToken)).status, 404);

  const Reply status = Perform(base_, Call("GET", "/v1/status", kReadToken));
  EXPECT_EQ(status.status, 200);
  const auto json = nlohmann::json::parse(status.body);
  EXPECT_EQ(json["run_state"], "running");
  EXPECT_EQ(json["status"], "Idle");
  EXPECT_EQ(json["device"]["signal_percent"], 61);
  // HealthyGateway sets no battery, so the field is null rather than absent.
  EXPECT_TRUE(json["device"]["battery_percent"].is_null());
  EXPECT_EQ(json["device"]["network"], "home");
  EXPECT_EQ(json["counters"]["sent"], 7);
  EXPECT_TRUE(json["last_send_time"].is_null());

  const Reply metrics = Perform(base_, Call("GET", "/metrics", kReadToken));
  EXPECT_EQ(metrics.status, 200);
  // Prometheus text exposition format.
  EXPECT_NE(metrics.headers.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  // sent 7 comes from the gateway and 3 and 125 from Queue. Network "home" sets home to 1 and
  // roaming to 0. The status request above is counted once with 200.
  for (const char* line :
       {"vexlo_messages_sent_total 7\n", "vexlo_outgoing_waiting 3\n",
        "vexlo_outgoing_oldest_age_seconds 125\n", "vexlo_modem_registration{state=\"home\"} 1\n",
        "vexlo_modem_registration{state=\"roaming\"} 0\n",
        "vexlo_http_requests_total{endpoint=\"/v1/messages/{id}\",code=\"404\"} 1\n",
        "vexlo_http_requests_total{endpoint=\"/v1/status\",code=\"200\"} 1\n"}) {
    EXPECT_NE(metrics.body.find(line), std::string::npos) << line << metrics.body;
  }
  // An unknown battery is left out, not reported as empty.
  EXPECT_EQ(metrics.body.find("battery"), std::string::npos);
  // The database cannot count: the queue's metrics are left out.
  backend_.set_status({ApiStatus::Code::kUnavailable, "down"});
  // Queue now fails while GatewayStatus still answers, so metrics stay 200 with only the queue
  // lines dropped.
  const Reply without_queue = Perform(base_, Call("GET", "/metrics", kReadToken));
  EXPECT_EQ(without_queue.status, 200);
  EXPECT_EQ(without_queue.body.find("vexlo_outgoing_waiting"), std::string::npos);
  backend_.set_status(ApiStatus::Ok());

  // Without a token the answer is 401. With the send token, which lacks the read right, it is 403.
  for (const char* path : {"/v1/status", "/metrics"}) {
    EXPECT_EQ(Perform(base_, Call("GET", path, "")).status, 401) << path;
    EXPECT_EQ(Perform(base_, Call("GET", path, kSendToken)).status, 403) << path;
  }
  // A read token cannot pause, and the gateway stays running.
  EXPECT_EQ(Perform(base_, Call("POST", "/v1/admin/pause", kReadToken)).status, 403);
  EXPECT_TRUE(backend_.running());
  const Reply pause = Perform(base_, Call("POST", "/v1/admin/pause", kAdminToken));
  EXPECT_EQ(pause.status, 200);
  EXPECT_EQ(pause.body, R"({"run_state":"paused"})");
  EXPECT_FALSE(backend_.running());
  EXPECT_EQ(Perform(base_, Call("POST", "/v1/admin/start", kAdminToken)).status, 200);
  EXPECT_TRUE(backend_.running());
  // Admin actions accept POST only.
  EXPECT_EQ(Perform(base_, Call("GET", "/v1/admin/start", kAdminToken)).status, 405);
  ApiGatewayStatus stopping = HealthyGateway();
  stopping.stopping = true;
  backend_.set_gateway(stopping);
  // With stopping set, SetRunning returns kUnavailable, which maps to 503.
  EXPECT_EQ(Perform(base_, Call("POST", "/v1/admin/start", kAdminToken)).status, 503);
}

TEST_F(HttpServerTest, BackendFailuresMapToTheirCodes) {
  Start();
  // kUnavailable maps to 503 with a Retry-After, and the backend's message is passed through as
  // the error text.
  backend_.set_status({ApiStatus::Code::kUnavailable, "the database cannot be reached"});
  Reply reply = Send(R"({"to": "123", "text": "x"})");
  EXPECT_EQ(reply.status, 503);
  EXPECT_NE(reply.headers.find("Retry-After: 5"), std::string::npos) << reply.headers;
  EXPECT_EQ(reply.body, R"({"error":"the database cannot be reached"})");
  // kFailed maps to 500, here on an inbox read.
  backend_.set_status({ApiStatus::Code::kFailed, "the insert script failed"});
  reply = Perform(base_, Call("GET", "/v1/inbox", kReadToken));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"({"error":"the insert script failed"})");
}

// A client that keeps its connection alive sends request after request on
// it: the connection stays open across reads and sends alike.
TEST_F(HttpServerTest, AKeptAliveConnectionServesRequestAfterRequest) {
  // One easy handle is reused for all requests so curl can keep the connection. NUM_CONNECTS
  // reports how many new connections the last transfer opened: 1 for the first, then 0.
  Start();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 15000L);
  const std::string send = R"({"to": "+15550001", "text": "again"})";
  const struct {
    const char* method;
    const char* path;
    const char* token;
    long status;
  } requests[] = {
      {"GET", "/v1/inbox", kReadToken, 200},      {"GET", "/v1/inbox", kReadToken, 200},
      {"POST", "/v1/messages", kSendToken, 201},  {"POST", "/v1/messages", kSendToken, 201},
      {"GET", "/v1/messages/1", kReadToken, 200},
  };
  for (size_t i = 0; i < std::size(requests); ++i) {
    SCOPED_TRACE(i);
    const std::string url = base_ + requests[i].path;
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(
        nullptr, (std::string("Authorization: Bearer ") + requests[i].token).c_str()));
    headers.reset(curl_slist_append(headers.release(), "Content-Type: application/json"));
    // The list lives until the end of the iteration, after curl_easy_perform, and is replaced with
    // the next one.
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Once POSTFIELDS has been set, HTTPGET is needed to turn the next request back into a GET.
    if (std::string(requests[i].method) == "POST") {
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, send.c_str());
    } else {
      curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
    }
    body.clear();
    ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
    long status = 0;
    long new_connections = -1;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl.get(), CURLINFO_NUM_CONNECTS, &new_connections);
    EXPECT_EQ(status, requests[i].status) << body;
    EXPECT_EQ(new_connections, i == 0 ? 1 : 0) << "connections made for this request";
  }
}

// The body is capped, and its size is judged before reading where possible.
TEST_F(HttpServerTest, BodyOverTheLimitIsRefusedUnread) {
  Start();
  // 65 KiB of text alone exceeds the 64 KiB limit named in the reply.
  const std::string text(65 * 1024, 'a');
  const std::string body = R"({"to": "123", "text": ")" + text + "\"}";
  // A declared length: 413 at once, before a 100 Continue.
  Reply reply =
      Perform(base_, Call("POST", "/v1/messages", kSendToken, body).With("Expect: 100-continue"));
  // With Content-Length and Expect, the server can refuse from the headers before curl sends the
  // body.
  EXPECT_EQ(reply.status, 413);
  EXPECT_NE(reply.body.find("64 KiB"), std::string::npos) << reply.body;
  // Chunked: the connection ends once the body passes the limit.
  reply = Perform(base_, Call("POST", "/v1/messages", kSendToken, body).Chunked());
  // The server may close before curl reads any status, so 0 is accepted as well as 413.
  EXPECT_TRUE(reply.status == 0 || reply.status == 413) << reply.status;
  EXPECT_EQ(backend_.calls(), 0u);
  // A chunked body within the limit is read whole.
  reply = Perform(base_, Call("POST", "/v1/messages", kSendToken,
                              R"({"to": "123", "text": "chunked")" + std::string(60000, ' ') + "}")
                             .Chunked());
  // 60000 spaces plus the short JSON stay under 65536 bytes. Whitespace is valid JSON, so the text
  // is just "chunked" and one send reaches the gateway.
  EXPECT_EQ(reply.status, 201) << reply.body;
  EXPECT_EQ(backend_.calls(), 1u);
}

TEST_F(HttpServerTest, SlowClientIsCutOff) {
  Start();
  // Headers that never end, followed by 200 bytes of X, are 282 bytes. At up to one byte a second,
  // that is far beyond the 30-second guard, so only the server cutting the connection ends the
  // loop early.
  FileDescriptor slow = Connect(args_.port);
  ASSERT_TRUE(slow.valid());
  const std::string request = "POST /v1/messages HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                              std::string(kSendToken) + "\r\n" + std::string(200, 'X');
  const auto start = steady_clock::now();
  bool cut_off = false;
  for (char byte : request) {
    // MSG_NOSIGNAL turns a write to a closed socket into an error instead of SIGPIPE.
    if (send(slow.get(), &byte, 1, MSG_NOSIGNAL) != 1) {
      cut_off = true;
      break;
    }
    pollfd readable{slow.get(), POLLIN, 0};
    // Waits up to 1 s for an answer before each byte, which paces the trickle. Data that arrives
    // is read away, and only a close counts as cut off.
    if (poll(&readable, 1, 1000) > 0) {
      char buffer[256];
      if (recv(slow.get(), buffer, sizeof(buffer), 0) <= 0) {
        cut_off = true;
        break;
      }
    }
    // A guard so that a server which never cuts off fails the test instead of running for minutes.
    if (steady_clock::now() - start > std::chrono::seconds(30)) break;
  }
  const auto took = steady_clock::now() - start;
  EXPECT_TRUE(cut_off);
  // The limit is 10 s; a loose bound either side.
  EXPECT_GT(took, std::chrono::seconds(5));
  // 20 s leaves room above the 10-second cut-off for scheduling and the 1 s polls.
  EXPECT_LT(took, std::chrono::seconds(20));
  // The unfinished request never reached message handling.
  EXPECT_EQ(backend_.calls(), 0u);
}

TEST_F(HttpServerTest, AFloodOfConnectionsLeavesTheServerServing) {
  Start();
  std::vector<FileDescriptor> flood;
  // 200 connections, with failed connects skipped. Even indices send a partial request line of
  // exactly 28 bytes.
  for (int index = 0; index < 200; ++index) {
    FileDescriptor fd = Connect(args_.port);
    if (fd.valid()) {
      // Half of them start a request they never finish.
      if (index % 2 == 0) send(fd.get(), "POST /v1/messages HTTP/1.1\r\n", 28, MSG_NOSIGNAL);
      flood.push_back(std::move(fd));
    }
  }
  // Gives the server time to accept the flood before all sockets close together.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  flood.clear();
  // The closed connections are gone at once; a normal request is served.
  Reply reply;
  // Retries up to 20 times at 100 ms in case the server is still dropping the closed connections.
  for (int attempt = 0; attempt < 20; ++attempt) {
    reply = Send(R"({"to": "123", "text": "after the flood"})");
    if (reply.status == 201) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(reply.status, 201) << curl_easy_strerror(reply.code);
  const auto sends = backend_.sends();
  // Exactly one send: none of the partial requests reached the gateway.
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].text, "after the flood");
}

TEST_F(HttpServerTest, MegabyteRequestLineIsRefusedNotBuffered) {
  Start();
  FileDescriptor fd = Connect(args_.port);
  ASSERT_TRUE(fd.valid());
  // A request line of over a MiB that the server must refuse rather than buffer.
  const std::string line = "GET /v1/inbox?" + std::string(1024 * 1024, 'a') + " HTTP/1.1\r\n";
  size_t sent = 0;
  // Stops early if the server closes mid-send, which is an accepted outcome.
  while (sent < line.size()) {
    const ssize_t wrote = send(fd.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) break;
    sent += wrote;
  }
  // rfind with position 0 below checks that the answer starts with a 4xx status line.
  const std::string answer = ReadUntilClosed(fd.get(), std::chrono::seconds(15));
  // Either an answer of 4xx or the connection closed; never a 2xx.
  EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 4", 0) == 0) << answer.substr(0, 80);
  EXPECT_EQ(backend_.calls(), 0u);
  // The server still serves a normal request afterwards.
  EXPECT_EQ(Perform(base_, Call("GET", "/v1/inbox", kReadToken)).status, 200);
}

TEST_F(HttpServerTest, StartIsRefusedWithTheReason) {
  struct Case {
    const char* name;
    std::function<void(HttpServerArgs*)> change;
    std::string reason;
  };
  // Each case changes one field of a valid Args, and the refusal reason must contain the listed
  // fragment.
  const Case cases[] = {
      {"no tokens", [](HttpServerArgs* args) { args->tokens.clear(); }, "token"},
      {"not numeric", [](HttpServerArgs* args) { args->address = "localhost"; }, "numeric"},
      {"any address in plain HTTP", [](HttpServerArgs* args) { args->address = "0.0.0.0"; },
       "loopback"},
      {"certificate without key",
       [](HttpServerArgs* args) { args->tls_certificate_path = "/nonexistent.pem"; },
       "certificate and a key"},
      {"unreadable certificate",
       [](HttpServerArgs* args) {
         args->tls_certificate_path = "/nonexistent/cert.pem";
         args->tls_key_path = "/nonexistent/key.pem";
       },
       "/nonexistent/cert.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServerArgs args = Args();
    c.change(&args);
    EXPECT_NE(StartFails(std::move(args)).find(c.reason), std::string::npos);
  }
  // A running server holds args_.port, so a second server on the same port fails at bind with the
  // system's error text.
  Start();
  HttpServerArgs taken = Args();
  taken.port = args_.port;
  EXPECT_EQ(
      StartFails(std::move(taken)),
      "cannot listen on 127.0.0.1:" + std::to_string(args_.port) + ": Address already in use");
  // Another interface version: answered with the module's, args untouched.
  HttpServerArgs other = Args();
  // Given an interface version it does not know, the entry only reports its own version, leaving
  // server null and the reason empty.
  other.interface_version = kHttpServerInterface + 1;
  EXPECT_EQ(entry_(&other), kHttpServerInterface);
  EXPECT_EQ(other.server, nullptr);
  EXPECT_TRUE(other.why_not_started.empty());
}

TEST_F(HttpServerTest, ServesIpv6Loopback) {
  args_.address = "::1";
  ASSERT_EQ(entry_(&args_), kHttpServerInterface);
  // A host without ::1 fails the bind with this system message, and the test is skipped rather
  // than failed.
  if (args_.why_not_started.find("Cannot assign requested address") != std::string::npos) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_NE(args_.server, nullptr) << args_.why_not_started;
  const Reply reply =
      Perform("http://[::1]:" + std::to_string(args_.port), Call("GET", "/v1/inbox", kReadToken));
  // Requests reach the server at ::1.
  EXPECT_EQ(reply.status, 200);
  // Bound to ::1 alone: IPv4 loopback gets no answer.
  EXPECT_EQ(Perform("http://127.0.0.1:" + std::to_string(args_.port),
                    Call("GET", "/v1/inbox", kReadToken))
                .status,
            0);
}

TEST_F(HttpServerTest, TlsWithACertificateOfAPrivateCa) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::WriteFile(dir.File("ca.cfg"),
                                 "cn = Test CA\nca\ncert_signing_key\nexpiration_days = 2\n"));
  ASSERT_TRUE(testing::WriteFile(dir.File("server.cfg"),
                                 "cn = 127.0.0.1\nip_address = 127.0.0.1\ntls_www_server\n"
                                 "signing_key\nencryption_key\nexpiration_days = 2\n"));
  const std::string in = "cd " + dir.path() + " && ";
  const std::string quiet = " >/dev/null 2>&1";
  // The steps are chained with &&, so system returns 0 only if the CA key, the self-signed CA, the
  // server key and the CA-signed server certificate were all created.
  ASSERT_EQ(
      std::system((in + "certtool --generate-privkey --ecc --outfile ca.key" + quiet +
                   " && certtool --generate-self-signed --load-privkey ca.key"
                   " --template ca.cfg --outfile ca.pem" +
                   quiet + " && certtool --generate-privkey --ecc --outfile server.key" + quiet +
                   " && certtool --generate-certificate --load-privkey server.key"
                   " --load-ca-certificate ca.pem --load-ca-privkey ca.key"
                   " --template server.cfg --outfile server.pem" +
                   quiet)
                      .c_str()),
      0);
  args_.address = "127.0.0.1";
  args_.tls_certificate_path = dir.File("server.pem");
  args_.tls_key_path = dir.File("server.key");
  // Both TLS paths are set, so Start builds an https base.
  Start();
  // The private CA is passed as the only trusted CA for this call.
  Reply reply = Perform(
      base_, Call("POST", "/v1/messages", kSendToken, R"({"to": "123", "text": "over TLS"})"),
      dir.File("ca.pem"));
  ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.status, 201);
  // Without the CA the certificate is not trusted.
  reply = Perform(base_, Call("GET", "/v1/inbox", kReadToken));
  // Without ca_file curl uses its default trust, which does not include the private CA, so the
  // handshake fails.
  EXPECT_NE(reply.code, CURLE_OK);
  // Plain HTTP to the TLS port gets no HTTP answer.
  reply = Perform("http://127.0.0.1:" + std::to_string(args_.port),
                  Call("GET", "/v1/inbox", kReadToken));
  // The TLS port sends no HTTP status line back to a plain request.
  EXPECT_EQ(reply.status, 0);
  // Only the TLS send reached the gateway.
  EXPECT_EQ(backend_.calls(), 1u);

  // A key that is not a key: no server, and the reason says TLS.
  ASSERT_TRUE(testing::WriteFile(dir.File("bad.key"), "not a key\n"));
  // The certificate is valid and the key file is not. Start must fail and name TLS in the reason.
  HttpServerArgs bad = Args();
  bad.tls_certificate_path = dir.File("server.pem");
  bad.tls_key_path = dir.File("bad.key");
  EXPECT_NE(StartFails(std::move(bad)).find("TLS"), std::string::npos);
}

}  // namespace
}  // namespace vexlo

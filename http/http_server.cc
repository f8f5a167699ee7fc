/*
 * Serves the gateway's HTTP API on a libmicrohttpd daemon. Start checks the arguments, reads the
 * TLS files, binds its own listening socket, refuses plain HTTP off loopback, then starts a
 * thread-pooled daemon whose callbacks all receive the server pointer. For each request, OnRequest
 * creates a Request on the first call, and Handle routes it, checks the method and token once the
 * headers are in, gathers the body, then lets Answer call the backend. Respond queues the reply
 * and counts it. OnConnection, SetDeadline and a watchdog thread share per-connection deadlines
 * under mutex_, and the watchdog shuts down any socket that is late. OnCompleted frees the Request
 * and restarts its connection's deadline.
 */
#include "http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <vector>

#include "http/gateway_report.h"
#include "http/send_request.h"

namespace vexlo {
namespace {

using Json = nlohmann::json;

enum class Route { kNone, kSend, kState, kInbox, kStatus, kStart, kPause, kHealth, kMetrics };

struct RouteInfo {
  Route route;
  // The pattern, as /metrics counts its requests: never the client's path.
  const char* endpoint;
  const char* method;
  // The ApiRight a token needs; 0: no token needed.
  uint32_t right;
};

// The kNone row must stay first, because InfoOf falls back to it. RouteOf matches each endpoint
// string as an exact path, except kState, whose pattern it matches by prefix.
constexpr RouteInfo kRoutes[] = {
    {Route::kNone, "other", "", 0},
    {Route::kSend, "/v1/messages", MHD_HTTP_METHOD_POST, kApiRightSend},
    {Route::kState, "/v1/messages/{id}", MHD_HTTP_METHOD_GET, kApiRightRead},
    {Route::kInbox, "/v1/inbox", MHD_HTTP_METHOD_GET, kApiRightRead},
    {Route::kStatus, "/v1/status", MHD_HTTP_METHOD_GET, kApiRightRead},
    {Route::kStart, "/v1/admin/start", MHD_HTTP_METHOD_POST, kApiRightAdmin},
    {Route::kPause, "/v1/admin/pause", MHD_HTTP_METHOD_POST, kApiRightAdmin},
    {Route::kHealth, "/health", MHD_HTTP_METHOD_GET, 0},
    {Route::kMetrics, "/metrics", MHD_HTTP_METHOD_GET, kApiRightRead},
};

// A linear scan of the routes; a route missing from the table gets the "other" row.
const RouteInfo& InfoOf(Route route) {
  for (const RouteInfo& info : kRoutes) {
    if (info.route == route) return info;
  }
  return kRoutes[0];
}

// Owns a socket until the daemon takes it.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over and leaves -1 behind, so the destructor no longer closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Invalid UTF-8 from a client (a path, a field name) never throws here.
std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A positive (or, with allow_zero, non-negative) decimal without sign or
// blanks, within int64_t.
bool ParseId(std::string_view text, bool allow_zero, int64_t* value) {
  // A 19-digit number can still exceed the int64_t maximum; from_chars then reports out of range,
  // and the value is rejected.
  if (text.empty() || text.size() > 19) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // For example, "0" parses, but is refused unless allow_zero is set, and "9999999999999999999"
  // fails with an error.
  return error == std::errc() && end == text.data() + text.size() && (*value > 0 || allow_zero);
}

// The client's text in one log line: no line breaks or controls, bounded.
std::string Printable(std::string_view text) {
  constexpr size_t kShown = 200;
  std::string out;
  for (char c : text.substr(0, kShown)) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above pass unchanged, so UTF-8 text stays readable. For example, "a\nb"
    // becomes "a?b", and a 250-character path shows its first 200 characters followed by "...".
    out += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  if (text.size() > kShown) out += "...";
  return out;
}

// Fails with a reason that starts with the path when the file cannot be opened or read, and also
// when it is empty.
bool ReadFile(const std::string& path, std::string* contents, std::string* why_not) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  if (file) bytes << file.rdbuf();
  if (!file || file.bad()) {
    *why_not = path + ": " + std::strerror(errno);
    return false;
  }
  *contents = bytes.str();
  if (contents->empty()) {
    *why_not = path + " is empty";
    return false;
  }
  return true;
}

// A socket bound to exactly `address` (an IPv6 one takes no IPv4 traffic),
// listening; -1 with the reason in *why_not.
int Listen(const std::string& address, uint16_t port, bool* ipv6, bool* loopback,
           std::string* why_not) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  // The address is tried as IPv4 first, then as IPv6. A host name matches neither form and is
  // refused.
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof(*v4);
    *ipv6 = false;
    *loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof(*v6);
    *ipv6 = true;
    *loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  } else {
    *why_not = "\"" + address + "\" is not a numeric IPv4 or IPv6 address";
    return -1;
  }
  const std::string where = (*ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
  // The Socket wrapper closes the descriptor on every failure below. The || chain stops at the
  // first failing call, so errno describes that call.
  Socket socket_fd(socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const int on = 1;
  if (socket_fd.get() < 0 ||
      setsockopt(socket_fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
      (*ipv6 && setsockopt(socket_fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) != 0) ||
      bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0 ||
      listen(socket_fd.get(), 64) != 0) {
    *why_not = "cannot listen on " + where + ": " + std::strerror(errno);
    return -1;
  }
  return socket_fd.release();
}

// For example, "/v1/messages/42" gives kState. "/v1/messages/" (too short) and "/v1/messages/4/x"
// (a second slash) fall through to the exact matches and end as kNone, while "/v1/messages" itself
// gives kSend.
Route RouteOf(std::string_view path) {
  constexpr std::string_view kMessages = "/v1/messages";
  if (path.starts_with(kMessages) && path.size() > kMessages.size() + 1 &&
      path[kMessages.size()] == '/' && path.find('/', kMessages.size() + 1) == path.npos) {
    return Route::kState;
  }
  for (const RouteInfo& info : kRoutes) {
    if (info.route != Route::kNone && info.route != Route::kState && path == info.endpoint) {
      return info.route;
    }
  }
  return Route::kNone;
}

// "application/json", with any parameters, in any case.
bool IsJsonType(const char* content_type) {
  if (content_type == nullptr) return false;
  std::string_view type(content_type);
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  constexpr std::string_view kJson = "application/json";
  if (type.size() != kJson.size()) return false;
  for (size_t index = 0; index < kJson.size(); ++index) {
    const char c = type[index];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != kJson[index]) return false;
  }
  return true;
}

// kFailed, like any code without its own case, maps to 500.
unsigned StatusOf(const ApiStatus& status) {
  switch (status.code) {
    case ApiStatus::Code::kOk:
      return MHD_HTTP_OK;
    case ApiStatus::Code::kNotFound:
      return MHD_HTTP_NOT_FOUND;
    case ApiStatus::Code::kUnavailable:
      return MHD_HTTP_SERVICE_UNAVAILABLE;
    case ApiStatus::Code::kFailed:
      break;
  }
  return MHD_HTTP_INTERNAL_SERVER_ERROR;
}

}  // namespace

// One request's state, from its headers to its completion.
struct ApiHttpServer::Request {
  std::string method;
  std::string path;
  std::string client;
  Route route = Route::kNone;
  std::string body;
};

ApiHttpServer::ApiHttpServer(StartKey /*key*/, const HttpServerArgs& args)
    : backend_(args.backend), tokens_(args.tokens), log_(args.log) {}

ApiHttpServer::~ApiHttpServer() {
  // Waits for the daemon's threads: no request is inside the backend after.
  daemon_.reset();
}

// The server is built on the heap before the daemon starts, so that every callback can be handed a
// pointer that stays put. The certificate and key are read into the server's own members, and the
// daemon is given pointers to those members.
std::unique_ptr<ApiHttpServer> ApiHttpServer::Start(const HttpServerArgs& args,
                                                    std::string* why_not) {
  if (args.backend == nullptr) {
    *why_not = "no backend";
    return nullptr;
  }
  if (args.tokens.empty()) {
    *why_not = "no API token is configured";
    return nullptr;
  }
  for (const ApiToken& token : args.tokens) {
    if (token.secret.empty()) {
      *why_not = "an API token is empty";
      return nullptr;
    }
  }
  if (args.port == 0) {
    *why_not = "the port must be 1 to 65535";
    return nullptr;
  }
  // Setting either path turns TLS on, and TLS then needs both paths.
  const bool tls = !args.tls_certificate_path.empty() || !args.tls_key_path.empty();
  auto server = std::make_unique<ApiHttpServer>(StartKey(), args);
  if (tls) {
    if (args.tls_certificate_path.empty() || args.tls_key_path.empty()) {
      *why_not = "TLS needs both a certificate and a key";
      return nullptr;
    }
    std::string why;
    if (!ReadFile(args.tls_certificate_path, &server->certificate_, &why)) {
      *why_not = "cannot read the TLS certificate " + why;
      return nullptr;
    }
    if (!ReadFile(args.tls_key_path, &server->key_, &why)) {
      *why_not = "cannot read the TLS key " + why;
      return nullptr;
    }
  }
  bool ipv6 = false;
  bool loopback = false;
  std::string why;
  // The socket is opened before the loopback test, because only parsing the address tells whether
  // it is loopback. When Start refuses afterwards, the Socket wrapper closes it.
  Socket listener(Listen(args.address, args.port, &ipv6, &loopback, &why));
  if (listener.get() < 0) {
    *why_not = why;
    return nullptr;
  }
  if (!loopback && !tls) {
    *why_not = "plain HTTP is served on a loopback address only; " + args.address +
               " needs a TLS certificate and key";
    return nullptr;
  }

  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG;
  flags |= MHD_is_feature_supported(MHD_FEATURE_EPOLL) == MHD_YES ? MHD_USE_EPOLL : MHD_USE_POLL;
  if (ipv6) flags |= MHD_USE_IPv6;
  if (tls) flags |= MHD_USE_TLS;
  // The daemon is given the socket that is already listening, so it binds nothing itself. The
  // logger is listed first, so errors raised while the daemon starts reach start_error_.
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&OnLibraryMessage), server.get()},
      {MHD_OPTION_LISTEN_SOCKET, listener.get(), nullptr},
      {MHD_OPTION_THREAD_POOL_SIZE, kThreads, nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, kConnectionsPerAddress, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, kRequestTimeout.count(), nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes, nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&OnCompleted), server.get()},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&OnConnection), server.get()},
  };
  if (tls) {
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, server->certificate_.data()});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, server->key_.data()});
    // TLS 1.2 and later.
    options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0,
                       const_cast<char*>("NORMAL:-VERS-SSL3.0:-VERS-TLS1.0:-VERS-TLS1.1")});
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});
  server->daemon_.reset(MHD_start_daemon(flags, 0, nullptr, nullptr, &OnRequest, server.get(),
                                         MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END));
  // The lock is needed because library messages may be written from daemon threads.
  if (server->daemon_ == nullptr) {
    std::lock_guard lock(server->mutex_);
    *why_not = std::string(tls ? "cannot set up TLS or start the HTTP server"
                               : "cannot start the HTTP server") +
               (server->start_error_.empty() ? "" : ": " + server->start_error_);
    return nullptr;
  }
  // The listener is released only after the daemon has taken it; every earlier return lets the
  // wrapper close it.
  listener.release();  // The daemon closes it when it stops.
  // The watchdog starts only once the daemon runs. It takes a raw pointer, and the jthread asks it
  // to stop and joins it when destroyed.
  server->watchdog_ = std::jthread(
      [server = server.get()](std::stop_token stop) { server->CutOffLateConnections(stop); });
  return server;
}

// vsnprintf truncates each message to 511 characters. Trailing newlines and spaces are trimmed,
// and every message replaces the previous start_error_.
void ApiHttpServer::OnLibraryMessage(void* cls, const char* format, va_list arguments) {
  auto* server = static_cast<ApiHttpServer*>(cls);
  char line[512];
  std::vsnprintf(line, sizeof(line), format, arguments);
  std::string message(line);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  {
    // The last one says why a start failed.
    std::lock_guard lock(server->mutex_);
    server->start_error_ = message;
  }
  if (server->log_) server->log_("http: " + message);
}

void ApiHttpServer::OnConnection(void* cls, MHD_Connection* connection, void** /*socket_context*/,
                                 MHD_ConnectionNotificationCode code) {
  auto* server = static_cast<ApiHttpServer*>(cls);
  std::lock_guard lock(server->mutex_);
  // A connection whose descriptor cannot be read is never watched, so it has no deadline.
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == nullptr) return;
    server->watched_[connection] = {info->connect_fd,
                                    std::chrono::steady_clock::now() + kRequestTimeout};
    // The watchdog sleeps until the earliest deadline it knows.
    ++server->deadline_changes_;
    server->wake_.notify_all();
  } else {
    // Before the daemon closes the socket: the watchdog never shuts down a
    // descriptor number that a later connection has taken.
    server->watched_.erase(connection);
  }
}

// While the backend answers, the deadline is pushed to the maximum. This needs no wake-up, because
// a later deadline never calls for an earlier wake. Restarting the timeout does wake the watchdog.
void ApiHttpServer::SetDeadline(MHD_Connection* connection, bool answering) {
  std::lock_guard lock(mutex_);
  const auto found = watched_.find(connection);
  if (found == watched_.end()) return;
  found->second.deadline = answering ? std::chrono::steady_clock::time_point::max()
                                     : std::chrono::steady_clock::now() + kRequestTimeout;
  if (!answering) {
    ++deadline_changes_;
    wake_.notify_all();
  }
}

// Holds mutex_ except while waiting. Each pass shuts down the expired sockets and marks them so
// they are not shut down twice, then sleeps until the earliest remaining deadline, a deadline
// change or a stop request.
void ApiHttpServer::CutOffLateConnections(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    // Without a connection to watch it sleeps until one comes: an idle
    // server wakes nobody.
    auto earliest = std::chrono::steady_clock::time_point::max();
    for (auto& [connection, watched] : watched_) {
      if (watched.deadline < now) {
        // The daemon sees the socket end and closes the connection itself.
        shutdown(watched.fd, SHUT_RDWR);
        watched.deadline = std::chrono::steady_clock::time_point::max();
      }
      earliest = std::min(earliest, watched.deadline);
    }
    // The snapshot is taken under the lock, so any change made after it makes the predicate true,
    // and no wake-up is lost.
    const uint64_t seen = deadline_changes_;
    auto changed = [this, seen] { return deadline_changes_ != seen; };
    if (earliest == std::chrono::steady_clock::time_point::max()) {
      wake_.wait(lock, stop, changed);
    } else {
      wake_.wait_until(lock, stop, earliest, changed);
    }
  }
}

void ApiHttpServer::OnCompleted(void* cls, MHD_Connection* connection, void** request_context,
                                MHD_RequestTerminationCode /*code*/) {
  auto* server = static_cast<ApiHttpServer*>(cls);
  // Taken back from the daemon, which held it since the request's headers.
  std::unique_ptr<Request> request(static_cast<Request*>(*request_context));
  *request_context = nullptr;
  // A kept-alive connection has the same time again for its next request.
  if (request != nullptr) server->SetDeadline(connection, false);
}

MHD_Result ApiHttpServer::OnRequest(void* cls, MHD_Connection* connection, const char* url,
                                    const char* method, const char* /*version*/,
                                    const char* upload_data, size_t* upload_data_size,
                                    void** request_context) {
  auto* server = static_cast<ApiHttpServer*>(cls);
  // A null context marks the first call for a request: its headers are in, and no body has been
  // read. The later calls carry body pieces, and the last one has a size of 0.
  if (*request_context == nullptr) {
    auto request = std::make_unique<Request>();
    request->method = method;
    request->path = url;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char address[INET6_ADDRSTRLEN] = "?";
    if (info != nullptr && info->client_addr != nullptr) {
      const sockaddr* peer = info->client_addr;
      // The address field is chosen by family; when no address is available, the client is logged
      // as "?".
      const void* bytes =
          peer->sa_family == AF_INET6
              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr)
              : &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr;
      inet_ntop(peer->sa_family, bytes, address, sizeof(address));
    }
    request->client = address;
    Request* raw = request.release();  // Until OnCompleted.
    *request_context = raw;
    return server->Handle(connection, raw, nullptr, nullptr);
  }
  return server->Handle(connection, static_cast<Request*>(*request_context), upload_data,
                        upload_data_size);
}

// Works in three phases, told apart by the arguments: a null size means the headers have just
// arrived, a non-zero size means a body piece, and a zero size means the request is complete.
MHD_Result ApiHttpServer::Handle(MHD_Connection* connection, Request* request,
                                 const char* upload_data, size_t* upload_data_size) {
  if (upload_data_size == nullptr) {
    // The headers are in: refuse what needs no body before any is read.
    request->route = RouteOf(request->path);
    const RouteInfo& route = InfoOf(request->route);
    if (request->route == Route::kNone) {
      return RespondError(connection, *request, MHD_HTTP_NOT_FOUND, "no such resource");
    }
    // What answers GET answers HEAD, as HTTP asks (a load balancer's check
    // or curl -I); the daemon leaves out the body.
    const bool reads = route.method == std::string_view(MHD_HTTP_METHOD_GET);
    const bool head_of_get = reads && request->method == MHD_HTTP_METHOD_HEAD;
    // For example, HEAD on /metrics passes, while POST on /v1/status is refused with Allow "GET,
    // HEAD".
    if (request->method != route.method && !head_of_get) {
      return RespondError(connection, *request, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed",
                          reads ? "GET, HEAD" : route.method);
    }
    // Whether it is up is no secret, and a load balancer has no token.
    if (route.right == 0) return MHD_YES;
    const char* authorization =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    const std::optional<std::string_view> token =
        authorization != nullptr ? BearerToken(authorization) : std::nullopt;
    const std::optional<uint32_t> rights =
        token.has_value() ? tokens_.RightsOf(*token) : std::nullopt;
    // A missing header, a malformed header and an unknown token all give 401. A known token
    // without the route's right gives 403, for example a read-only token used on /v1/admin/start.
    if (!rights.has_value()) {
      return RespondError(connection, *request, MHD_HTTP_UNAUTHORIZED,
                          "a valid bearer token is required");
    }
    if ((*rights & route.right) == 0) {
      return RespondError(connection, *request, MHD_HTTP_FORBIDDEN,
                          "the token does not allow this");
    }
    // Answered once the whole request is in (the next call): a response
    // queued before makes the daemon close the connection, and a client
    // that keeps its connection alive would pay a new one each time.
    if (request->route != Route::kSend) return MHD_YES;
    if (!IsJsonType(MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                MHD_HTTP_HEADER_CONTENT_TYPE))) {
      return RespondError(connection, *request, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE,
                          "the body must be application/json");
    }
    // A declared length over the limit is refused before any of the body
    // (and before a 100 Continue).
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    int64_t declared = 0;
    // A Content-Length that is not a plain decimal number is also refused with 413. A request
    // without the header passes here, and its body is checked as it arrives.
    if (length != nullptr &&
        (!ParseId(length, true, &declared) || static_cast<uint64_t>(declared) > kMaxBodyBytes)) {
      return RespondError(connection, *request, MHD_HTTP_CONTENT_TOO_LARGE,
                          "the body is larger than 64 KiB");
    }
    return MHD_YES;
  }
  if (*upload_data_size > 0) {
    // A chunked body has no declared length: the connection ends as soon as
    // it grows past the limit. No answer can be queued while data arrives.
    if (request->body.size() + *upload_data_size > kMaxBodyBytes) {
      if (log_)
        log_("http: " + request->client + " " + request->method + " " + Printable(request->path) +
             " body over 64 KiB, connection closed");
      // MHD_NO makes the daemon close the connection without an answer.
      return MHD_NO;
    }
    request->body.append(upload_data, *upload_data_size);
    *upload_data_size = 0;
    return MHD_YES;
  }
  return Answer(connection, request);
}

// Each route either answers directly or fills status, answer and success. The common tail then
// turns a failed status into an error reply and otherwise sends the answer with the success code.
MHD_Result ApiHttpServer::Answer(MHD_Connection* connection, Request* request) {
  // The backend may take its database's time; the watchdog leaves the
  // connection alone meanwhile.
  SetDeadline(connection, true);
  ApiStatus status;
  Json answer;
  unsigned success = MHD_HTTP_OK;
  switch (request->route) {
    case Route::kSend: {
      SendRequest send;
      RequestError error;
      if (!ParseSendRequest(request->body, &send, &error)) {
        return Respond(connection, *request, MHD_HTTP_BAD_REQUEST,
                       Dump({{"error", error.message}, {"field", error.field}}));
      }
      std::vector<int64_t> ids;
      status = backend_->Send(send.recipients, send.text, &ids);
      answer["ids"] = ids;
      success = MHD_HTTP_CREATED;
      break;
    }
    case Route::kState: {
      int64_t id = 0;
      // sizeof counts the terminating NUL, so the substring skips the slash as well:
      // "/v1/messages/42" gives "42".
      if (!ParseId(std::string_view(request->path).substr(sizeof("/v1/messages")), false, &id)) {
        return RespondError(connection, *request, MHD_HTTP_BAD_REQUEST,
                            "the message id must be a positive 64-bit integer");
      }
      ApiMessageState state;
      status = backend_->State(id, &state);
      answer = {{"id", state.id}, {"state", state.state}, {"recipient", state.recipient}};
      if (!state.delivery_time.empty()) answer["delivery_time"] = state.delivery_time;
      if (!state.created.empty()) answer["created"] = state.created;
      break;
    }
    case Route::kInbox: {
      int64_t after = 0;
      // Without parameters, the inbox starts after 0 and returns up to 50 messages; a given limit
      // must be 1 to 100.
      int64_t limit = 50;
      const char* after_text =
          MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "after");
      const char* limit_text =
          MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "limit");
      if (after_text != nullptr && !ParseId(after_text, true, &after)) {
        return Respond(
            connection, *request, MHD_HTTP_BAD_REQUEST,
            Dump({{"error", "\"after\" must be an integer of 0 or more"}, {"field", "after"}}));
      }
      if (limit_text != nullptr && (!ParseId(limit_text, false, &limit) || limit > 100)) {
        return Respond(connection, *request, MHD_HTTP_BAD_REQUEST,
                       Dump({{"error", "\"limit\" must be 1 to 100"}, {"field", "limit"}}));
      }
      std::vector<ApiReceivedMessage> messages;
      status = backend_->Inbox(after, static_cast<int>(limit), &messages);
      Json list = Json::array();
      int64_t next_after = after;
      for (const ApiReceivedMessage& message : messages) {
        list.push_back({{"id", message.id},
                        {"from", message.sender},
                        {"text", message.text},
                        {"time", message.time}});
        // next_after ends as the last message's id, or stays at after when there are none. For
        // example, after=10 with messages 11 and 12 gives 12.
        next_after = message.id;
      }
      answer = {{"messages", std::move(list)}, {"next_after", next_after}};
      break;
    }
    case Route::kStatus:
      // The status and health answers skip the common status check, because GatewayStatus returns
      // no ApiStatus.
      return Respond(connection, *request, MHD_HTTP_OK, StatusJson(backend_->GatewayStatus()));
    case Route::kStart:
    case Route::kPause: {
      const bool run = request->route == Route::kStart;
      status = backend_->SetRunning(run);
      answer = {{"run_state", run ? "running" : "paused"}};
      break;
    }
    case Route::kHealth: {
      const std::string problem = HealthProblem(backend_->GatewayStatus());
      if (problem.empty()) return Respond(connection, *request, MHD_HTTP_OK, R"({"status":"ok"})");
      return Respond(connection, *request, MHD_HTTP_SERVICE_UNAVAILABLE,
                     Dump({{"status", "unavailable"}, {"reason", problem}}));
    }
    case Route::kMetrics: {
      const ApiGatewayStatus gateway = backend_->GatewayStatus();
      ApiQueue queue;
      // When the backend cannot count the queue, the queue metrics are left out instead of
      // reported as 0.
      const bool counted = backend_->Queue(&queue).ok();
      RequestCounts requests;
      {
        std::lock_guard lock(mutex_);
        // The counts are copied under the lock, so MetricsText runs without holding it. This
        // request is counted only later, in Respond, so it is missing from its own page.
        requests = request_counts_;
      }
      return Respond(connection, *request, MHD_HTTP_OK,
                     MetricsText(gateway, counted ? &queue : nullptr, requests), nullptr,
                     kMetricsContentType);
    }
    case Route::kNone:
      break;
  }
  // A failed status discards whatever answer was built and maps its code through StatusOf.
  if (!status.ok()) {
    return RespondError(connection, *request, StatusOf(status),
                        status.message.empty() ? "the gateway could not answer" : status.message);
  }
  return Respond(connection, *request, success, Dump(answer));
}

MHD_Result ApiHttpServer::RespondError(MHD_Connection* connection, const Request& request,
                                       unsigned status, const std::string& message,
                                       const char* allow) {
  return Respond(connection, request, status, Dump({{"error", message}}), allow);
}

// Builds the reply, counts it under mutex_ by route pattern and status, logs it unless it is a
// successful monitor look, and queues it. MUST_COPY lets the body string go out of scope, and the
// local response handle is released once queued, because the daemon keeps its own reference.
MHD_Result ApiHttpServer::Respond(MHD_Connection* connection, const Request& request,
                                  unsigned status, const std::string& body, const char* allow,
                                  const char* content_type) {
  std::unique_ptr<MHD_Response, decltype(&MHD_destroy_response)> response(
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                      MHD_RESPMEM_MUST_COPY),
      &MHD_destroy_response);
  // When the response cannot be created, MHD_NO closes the connection, and the request is neither
  // counted nor logged.
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, content_type);
  MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  if (allow != nullptr) MHD_add_response_header(response.get(), MHD_HTTP_HEADER_ALLOW, allow);
  if (status == MHD_HTTP_UNAUTHORIZED) {
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
  }
  if (status == MHD_HTTP_SERVICE_UNAVAILABLE) {
    // Every 503, from the health check or from a backend that is unavailable, tells the client to
    // retry after 5 seconds.
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_RETRY_AFTER, "5");
  }
  {
    std::lock_guard lock(mutex_);
    ++request_counts_[{InfoOf(request.route).endpoint, status}];
  }
  // Never the headers: the Authorization header holds the token. A monitor
  // that looks every few seconds would fill the log: its answered looks are
  // only counted.
  const bool monitor_look = (request.route == Route::kHealth || request.route == Route::kMetrics) &&
                            status == MHD_HTTP_OK;
  if (log_ && !monitor_look) {
    log_("http: " + request.client + " " + Printable(request.method) + " " +
         Printable(request.path) + " " + std::to_string(status));
  }
  return MHD_queue_response(connection, status, response.get());
}

}  // namespace vexlo

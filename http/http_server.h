// The HTTP interface's server on libmicrohttpd: its own threads, bounded
// connections, requests and bodies, bearer tokens, JSON answers.
#ifndef VEXLO_HTTP_HTTP_SERVER_H_
#define VEXLO_HTTP_HTTP_SERVER_H_

#include <microhttpd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/http_module.h"
#include "http/gateway_report.h"
#include "http/token_check.h"

namespace vexlo {

inline constexpr size_t kMaxBodyBytes = 64 * 1024;
inline constexpr char kJsonContentType[] = "application/json; charset=utf-8";
// The request line and headers live in this per-connection pool, so a longer
// request line is refused rather than buffered.
inline constexpr size_t kConnectionMemoryBytes = 32 * 1024;
inline constexpr unsigned kConnectionLimit = 64;
inline constexpr unsigned kConnectionsPerAddress = 16;
inline constexpr unsigned kThreads = 4;
// Both idle time and the time a whole request may take to arrive: a client
// that trickles a byte now and then is cut off all the same.
inline constexpr std::chrono::seconds kRequestTimeout{10};

class ApiHttpServer : public HttpServer {
 public:
  // A listening server, or null with the reason in *why_not.
  static std::unique_ptr<ApiHttpServer> Start(const HttpServerArgs& args, std::string* why_not);

  // Only Start() makes one.
  class StartKey {
    friend class ApiHttpServer;
    StartKey() = default;
  };
  ApiHttpServer(StartKey key, const HttpServerArgs& args);
  ~ApiHttpServer() override;
  ApiHttpServer(const ApiHttpServer&) = delete;
  ApiHttpServer& operator=(const ApiHttpServer&) = delete;

 private:
  struct Request;
  struct DaemonStopper {
    void operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }
  };
  // A connection's socket and when it must have delivered its request.
  struct Watched {
    int fd = -1;
    std::chrono::steady_clock::time_point deadline;
  };

  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* upload_data,
                              size_t* upload_data_size, void** request_context);
  static void OnCompleted(void* cls, MHD_Connection* connection, void** request_context,
                          MHD_RequestTerminationCode code);
  static void OnConnection(void* cls, MHD_Connection* connection, void** socket_context,
                           MHD_ConnectionNotificationCode code);
  static void OnLibraryMessage(void* cls, const char* format, va_list arguments);

  MHD_Result Handle(MHD_Connection* connection, Request* request, const char* upload_data,
                    size_t* upload_data_size);
  MHD_Result Answer(MHD_Connection* connection, Request* request);
  // Counts the answer by endpoint and code, and logs it.
  MHD_Result Respond(MHD_Connection* connection, const Request& request, unsigned status,
                     const std::string& body, const char* allow = nullptr,
                     const char* content_type = kJsonContentType);
  MHD_Result RespondError(MHD_Connection* connection, const Request& request, unsigned status,
                          const std::string& message, const char* allow = nullptr);

  // The connection's deadline: now + kRequestTimeout, or none while its
  // request is being answered.
  void SetDeadline(MHD_Connection* connection, bool answering);
  void CutOffLateConnections(std::stop_token stop);

  ApiBackend* backend_;
  TokenCheck tokens_;
  std::function<void(const std::string&)> log_;
  std::string certificate_;
  std::string key_;

  std::mutex mutex_;
  std::condition_variable_any wake_;
  // Counts the new deadlines, under mutex_: the watchdog's wait ends at one.
  uint64_t deadline_changes_ = 0;
  std::map<MHD_Connection*, Watched> watched_;  // Guarded by mutex_.
  std::string start_error_;                     // Guarded by mutex_.
  RequestCounts request_counts_;                // Guarded by mutex_.

  std::unique_ptr<MHD_Daemon, DaemonStopper> daemon_;
  std::jthread watchdog_;
};

}  // namespace vexlo

#endif  // VEXLO_HTTP_HTTP_SERVER_H_

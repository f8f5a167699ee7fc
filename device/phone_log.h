// PhoneLog: the phone library's log "VexloSMS.log". The library's output is
// collected into lines; each complete line is written with a local time prefix
// "%02d-%02d %02d:%02d:%02d " (month, day, hour, minute, second), scrambled
// byte by byte like the activity log. The file is kept small by moving its
// newest bytes to its start, and is never written beyond a hard ceiling.
#ifndef VEXLO_DEVICE_PHONE_LOG_H_
#define VEXLO_DEVICE_PHONE_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_util.h"
#include "platform/thread_annotations.h"

namespace vexlo {

class Clock;

inline constexpr char kPhoneLogFileName[] = "VexloSMS.log";
// Nothing more is written once the file has this size.
inline constexpr int64_t kPhoneLogCeiling = 40'000'000;
// A file grown beyond kPhoneLogTrimAbove keeps only its newest kPhoneLogKeep bytes.
inline constexpr int64_t kPhoneLogTrimAbove = 1'100'000;
inline constexpr int64_t kPhoneLogKeep = 1'000'000;

// While a batch is held, complete lines wait in memory and reach the file in one
// write when it ends, or once this many bytes wait.
inline constexpr size_t kPhoneLogBatchBytes = 64 * 1024;

// Thread safe. The file stays open between lines; one that is moved or removed
// while the gateway runs is created again within a second.
class PhoneLog {
 public:
  // Holds the log's lines in memory for its lifetime (nested batches end with
  // the outermost). Every rule of the file still applies line by line: a
  // line that reaches the trim threshold or the ceiling is judged against the
  // file's size plus the lines waiting, and the trim writes them first.
  class Batch {
   public:
    explicit Batch(PhoneLog* log) : log_(log) { log_->BeginBatch(); }
    ~Batch() { log_->EndBatch(); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    PhoneLog* const log_;
  };

  // `clock` gives the time prefixes and must outlive the log.
  PhoneLog(Clock* clock, std::string path, uint8_t key);
  // Writes the lines that wait.
  ~PhoneLog();

  // Output of the library, in pieces of any size.
  void Append(std::string_view text) EXCLUDES(mutex_);
  // Drops a collected partial line.
  void Reset() EXCLUDES(mutex_);
  // Writes the complete lines that wait, batch or not.
  void Flush() EXCLUDES(mutex_);
  // Texts that never reach the file (the SIM's PIN and PUK): each is written
  // as asterisks, in clear and in the library's hex dump of a frame.
  void set_secrets(std::vector<std::string> secrets) EXCLUDES(mutex_);

  const std::string& path() const { return path_; }

 private:
  void BeginBatch() EXCLUDES(mutex_);
  void EndBatch() EXCLUDES(mutex_);
  void WriteLine(std::string line) REQUIRES(mutex_);
  void FlushLocked() REQUIRES(mutex_);

  Clock* const clock_;
  const std::string path_;
  const uint8_t key_;
  Mutex mutex_;
  std::string pending_ GUARDED_BY(mutex_);
  std::vector<std::string> secrets_ GUARDED_BY(mutex_);
  // Scrambled lines not yet written, and the depth of the open batches.
  std::string held_ GUARDED_BY(mutex_);
  int batch_depth_ GUARDED_BY(mutex_) = 0;
  AppendingFile file_ GUARDED_BY(mutex_);
};

}  // namespace vexlo

#endif  // VEXLO_DEVICE_PHONE_LOG_H_

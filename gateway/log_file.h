// LogFile, the activity log: time-stamped diagnostic entries appended to a
// file, scrambled byte by byte and kept below a size limit by dropping its
// oldest 1024-byte blocks. The file stays open between entries; one that is
// moved or removed while the gateway runs is created again within a second.
#ifndef VEXLO_GATEWAY_LOG_FILE_H_
#define VEXLO_GATEWAY_LOG_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_util.h"
#include "platform/thread_annotations.h"

namespace vexlo {

class Clock;

// The key the gateway scrambles its logs with.
constexpr uint8_t kLogKey = 0xA7;

inline uint8_t ScrambleByte(uint8_t b, uint8_t key) {
  return static_cast<uint8_t>(static_cast<uint8_t>(b + key) ^ key);
}
inline uint8_t UnscrambleByte(uint8_t s, uint8_t key) {
  return static_cast<uint8_t>(static_cast<uint8_t>(s ^ key) - key);
}
void ScrambleInPlace(std::string* bytes, uint8_t key);
void UnscrambleInPlace(std::string* bytes, uint8_t key);

// Rewrites lone CR and lone LF as CR LF, unless the text already holds a CR LF
// pair, in which case it is returned unchanged.
std::string NormalizeLineEnds(const std::string& text);

// `text` from outside (a mail subject, an SMS text, a sender) made safe for
// one log line: every control byte but the tab is written as an escape (\r,
// \n, \xHH), so that no line break or terminal sequence in it can start an
// entry of its own or act on the reader's terminal.
std::string EscapeForLog(std::string_view text);

// Thread safe: entries from different threads do not interleave.
class LogFile {
 public:
  // `clock` gives the time stamps and must outlive the log.
  explicit LogFile(Clock* clock);

  void SetFileName(const std::string& name) EXCLUDES(mutex_);
  // Limits below 1024 KB are raised to 1024.
  void SetSizeLimitKb(int32_t limit_kb) EXCLUDES(mutex_);
  void SetEnabled(bool enabled) EXCLUDES(mutex_);
  void SetKey(uint8_t key) EXCLUDES(mutex_);

  // printf-style entry on a new line: "[%m-%d %H:%M:%S.mmm] " + message. Returns 1.
  int LogLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // printf-style text continuing the current line.
  int LogText(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // An already formatted text as a time-stamped entry.
  int LogStamped(const std::string& text);
  // Appends text: 1 on success, 0 when disabled, -1 when the file cannot be opened.
  int WriteEntry(const std::string& text) EXCLUDES(mutex_);

 private:
  int WriteLocked(const std::string& text) REQUIRES(mutex_);
  std::string Stamp();

  Clock* const clock_;
  Mutex mutex_;
  std::string file_name_ GUARDED_BY(mutex_);
  int32_t size_limit_kb_ GUARDED_BY(mutex_) = 1024;
  bool enabled_ GUARDED_BY(mutex_) = false;
  uint8_t key_ GUARDED_BY(mutex_) = 0;
  AppendingFile file_ GUARDED_BY(mutex_);
};

}  // namespace vexlo

#endif  // VEXLO_GATEWAY_LOG_FILE_H_

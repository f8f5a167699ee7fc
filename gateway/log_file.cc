/*
 * Implements the activity log. Each entry is formatted, stamped, given CR LF line ends, scrambled
 * byte by byte and appended under the log's mutex. After each append the file's size is checked
 * against the limit. When the file is over it, TrimToLimit shifts the rest of the content to the
 * front in 1024-byte blocks and truncates the file. The helpers for scrambling, escaping and line
 * ends are also available outside the log.
 */
#include "gateway/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/clock.h"
#include "platform/file_util.h"

namespace vexlo {
namespace {

constexpr int32_t kMinimumLimitKb = 1024;
constexpr size_t kBlockSize = 1024;

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // vsnprintf with a null buffer only measures; it gets a copy because it uses up the argument
  // list, which the second call still needs.
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting error (a negative length) and an empty message both give an empty string.
  if (length <= 0) return std::string();
  // One extra byte holds the NUL that vsnprintf writes; the resize drops it again.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

// Drops whole 1024-byte blocks from the front until the file fits the limit.
// Returns the file's new length, or -1.
int64_t TrimToLimit(int fd, int64_t limit_bytes) {
  if (fd < 0) return -1;
  off_t length = lseek(fd, 0, SEEK_END);
  if (length < 0) return -1;
  if (length <= limit_bytes) return length;
  // At least one whole block is dropped: for a 1,100,000-byte file and a 1,048,576-byte limit,
  // 51,424 / 1024 = 50, plus 1 gives 51 blocks (52,224 bytes), leaving 1,047,776 bytes.
  int64_t dropped_blocks = (length - limit_bytes) / static_cast<int64_t>(kBlockSize) + 1;
  std::vector<char> block(kBlockSize);
  off_t write_offset = 0;
  for (int64_t i = 0;; ++i) {
    ssize_t got =
        pread(fd, block.data(), kBlockSize, static_cast<off_t>((i + dropped_blocks) * kBlockSize));
    if (got <= 0) break;
    if (pwrite(fd, block.data(), static_cast<size_t>(got), write_offset) != got) return -1;
    write_offset += got;
    // A short block is the file's tail, so the copy ends there.
    if (static_cast<size_t>(got) < kBlockSize) break;
  }
  // Cuts off the old tail that now lies beyond the copied content.
  if (ftruncate(fd, write_offset) != 0) return -1;
  return write_offset;
}

}  // namespace

void ScrambleInPlace(std::string* bytes, uint8_t key) {
  // With kLogKey, 0x41 becomes (0x41 + 0xA7) ^ 0xA7 = 0xE8 ^ 0xA7 = 0x4F; UnscrambleByte undoes
  // the XOR first and then the addition.
  for (char& c : *bytes) c = static_cast<char>(ScrambleByte(static_cast<uint8_t>(c), key));
}

void UnscrambleInPlace(std::string* bytes, uint8_t key) {
  for (char& c : *bytes) c = static_cast<char>(UnscrambleByte(static_cast<uint8_t>(c), key));
}

std::string EscapeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Bytes 0x80 and above pass unchanged, so multi-byte UTF-8 stays readable; 0x7F is escaped as
    // \x7F.
    if ((byte >= 0x20 && byte != 0x7F) || c == '\t') {
      out.push_back(c);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

std::string NormalizeLineEnds(const std::string& text) {
  // One CR LF anywhere leaves the whole text unchanged, including any lone CR or LF; otherwise
  // "a\nb" becomes "a\r\nb".
  if (text.find("\r\n") != std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      out += "\r\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

LogFile::LogFile(Clock* clock) : clock_(clock) {}

void LogFile::SetFileName(const std::string& name) {
  MutexLock lock(&mutex_);
  file_name_ = name;
  // Closing makes the next entry open the file under the new name.
  file_.Close();
}

void LogFile::SetSizeLimitKb(int32_t limit_kb) {
  MutexLock lock(&mutex_);
  size_limit_kb_ = limit_kb < kMinimumLimitKb ? kMinimumLimitKb : limit_kb;
}

void LogFile::SetEnabled(bool enabled) {
  MutexLock lock(&mutex_);
  enabled_ = enabled;
  if (!enabled) file_.Close();
}

void LogFile::SetKey(uint8_t key) {
  MutexLock lock(&mutex_);
  key_ = key;
}

std::string LogFile::Stamp() {
  LocalTime now = clock_->LocalNow();
  char stamp[40];
  // The leading \n starts the entry on a new line; NormalizeLineEnds turns it into CR LF unless
  // the message itself holds a CR LF.
  snprintf(stamp, sizeof(stamp), "\n[%02d-%02d %02d:%02d:%02d.%03d] ", now.month, now.day, now.hour,
           now.minute, now.second, now.millisecond);
  return stamp;
}

int LogFile::LogLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatV(format, args);
  va_end(args);
  LogStamped(message);
  // Returns 1 whatever the write gives.
  return 1;
}

int LogFile::LogText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatV(format, args);
  va_end(args);
  WriteEntry(message);
  return 1;
}

int LogFile::LogStamped(const std::string& text) { return WriteEntry(Stamp() + text); }

int LogFile::WriteEntry(const std::string& text) {
  MutexLock lock(&mutex_);
  return WriteLocked(text);
}

int LogFile::WriteLocked(const std::string& text) {
  if (!enabled_) return 0;
  const std::string path = file_name_.empty() ? "Log.TXT" : file_name_;
  std::string bytes = NormalizeLineEnds(text);
  ScrambleInPlace(&bytes, key_);
  // The log holds connection strings and addresses: owner only.
  if (!file_.Prepare(path, clock_->UptimeMs())) return -1;
  if (!file_.Append(bytes)) return -1;
  // Computed in 64 bits because the KB limit times 1024 can exceed the range of int32_t.
  const int64_t limit = static_cast<int64_t>(size_limit_kb_) * 1024;
  if (file_.size() <= limit) return 1;
  const int64_t length = TrimToLimit(file_.OpenForRewrite().get(), limit);
  if (length < 0) return -1;
  // The cached size follows the trimmed length, so the next check compares against the actual
  // file.
  file_.set_size(length);
  return 1;
}

}  // namespace vexlo

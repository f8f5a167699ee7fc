/*
 * Append splits the library's output at each '\n' and passes every complete line to WriteLine,
 * which masks the configured secrets and the digits of SIM code commands, adds the time prefix,
 * scrambles the bytes with key_ and gathers them in held_. FlushLocked hands held_ to the
 * AppendingFile in one write and, once the file passes the trim threshold, measures its real size
 * and moves its newest bytes to the front. Every public call takes mutex_, so WriteLine and
 * FlushLocked run only under it.
 */
#include "device/phone_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "gateway/log_file.h"
#include "platform/clock.h"
#include "platform/file_util.h"

namespace vexlo {
namespace {

constexpr size_t kCopyBlock = 64 * 1024;

// Moves the newest kPhoneLogKeep bytes of a file of `size` bytes to its start.
bool KeepNewest(int fd, int64_t size) {
  // One buffer serves every block; the caller passes a size above kPhoneLogTrimAbove, so the read
  // position stays more than one block ahead of the write position and no byte is overwritten
  // before it is read.
  std::vector<char> block(kCopyBlock);
  off_t from = static_cast<off_t>(size - kPhoneLogKeep);
  off_t to = 0;
  while (from < size) {
    ssize_t got = pread(fd, block.data(), block.size(), from);
    // A read that yields nothing or fails ends the move with false, and the caller then records
    // the size it measured instead of kPhoneLogKeep.
    if (got <= 0) return false;
    if (pwrite(fd, block.data(), static_cast<size_t>(got), to) != got) return false;
    from += got;
    to += got;
  }
  // Cuts off what lies past the copied bytes: for a 1,150,000-byte file the last 1,000,000 bytes
  // now start at offset 0 and the file ends there.
  return ftruncate(fd, to) == 0;
}

void ReplaceAll(std::string* text, std::string_view from, std::string_view to) {
  for (size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// The library's dump of a frame shows each byte as two hex digits and the
// character, separated by '|': "311|322|333" for "123".
std::string DumpForm(std::string_view text) {
  std::string dump;
  for (char c : text) {
    char cell[8];
    std::snprintf(cell, sizeof(cell), "%s%02X%c", dump.empty() ? "" : "|",
                  static_cast<unsigned char>(c), c);
    dump += cell;
  }
  return dump;
}

void MaskSecret(std::string* line, const std::string& secret) {
  // Masks the secret twice, in clear and as a hex dump, where each hex digit and character turns
  // to '*' and the '|' separators stay: for "12" the dump "311|322" becomes "***|***".
  ReplaceAll(line, secret, std::string(secret.size(), '*'));
  std::string dump = DumpForm(secret);
  std::string masked = dump;
  for (char& c : masked) {
    if (c != '|') c = '*';
  }
  ReplaceAll(line, dump, masked);
}

// The arguments of the commands that carry a SIM code (a PIN, a PUK and the
// new PIN, a lock password), whatever code it is: "AT+CPIN=\"12345678\",\"1234\"".
void MaskCodeArguments(std::string* line) {
  for (const char* command : {"+CPIN=", "+CPWD=", "+CLCK="}) {
    // After a command the scan masks digits and passes over quotes, commas and letters, stopping
    // at the first other character, so "AT+CPIN=\"1234\"\r" stops at the CR; the next search
    // starts where the scan stopped.
    for (size_t at = line->find(command); at != std::string::npos; at = line->find(command, at)) {
      at += std::strlen(command);
      for (; at < line->size(); ++at) {
        const char c = (*line)[at];
        if (c >= '0' && c <= '9') {
          (*line)[at] = '*';
        } else if (c != '"' && c != ',' && !std::isalpha(static_cast<unsigned char>(c))) {
          break;
        }
      }
    }
  }
}

}  // namespace

PhoneLog::PhoneLog(Clock* clock, std::string path, uint8_t key)
    : clock_(clock), path_(std::move(path)), key_(key) {}

PhoneLog::~PhoneLog() { Flush(); }

void PhoneLog::BeginBatch() {
  MutexLock lock(&mutex_);
  ++batch_depth_;
}

void PhoneLog::EndBatch() {
  MutexLock lock(&mutex_);
  if (--batch_depth_ == 0) FlushLocked();
}

void PhoneLog::Flush() {
  MutexLock lock(&mutex_);
  FlushLocked();
}

void PhoneLog::set_secrets(std::vector<std::string> secrets) {
  MutexLock lock(&mutex_);
  secrets_.clear();
  for (std::string& secret : secrets) {
    // Empty texts are dropped, since an empty secret would be found at every position of every
    // line.
    if (!secret.empty()) secrets_.push_back(std::move(secret));
  }
}

void PhoneLog::Append(std::string_view text) {
  MutexLock lock(&mutex_);
  pending_.append(text);
  size_t start = 0;
  // Each complete line is written with its '\n'; whatever follows the last '\n' stays in pending_
  // for the next piece.
  for (size_t end = pending_.find('\n'); end != std::string::npos;
       end = pending_.find('\n', start)) {
    WriteLine(pending_.substr(start, end + 1 - start));
    start = end + 1;
  }
  pending_.erase(0, start);
}

void PhoneLog::Reset() {
  MutexLock lock(&mutex_);
  pending_.clear();
}

void PhoneLog::WriteLine(std::string line) {
  for (const std::string& secret : secrets_) MaskSecret(&line, secret);
  MaskCodeArguments(&line);
  // The library log shows the phone's traffic: owner only.
  if (!file_.Prepare(path_, clock_->UptimeMs())) {
    // When the file cannot be prepared, the held lines are dropped along with this one.
    held_.clear();
    return;
  }
  const int64_t size = file_.size() + static_cast<int64_t>(held_.size());
  // At the ceiling the line is dropped; the waiting bytes count toward the size, so a batch cannot
  // carry the file past it.
  if (size >= kPhoneLogCeiling) return;

  LocalTime now = clock_->LocalNow();
  char prefix[32];
  std::snprintf(prefix, sizeof(prefix), "%02d-%02d %02d:%02d:%02d ", now.month, now.day, now.hour,
                now.minute, now.second);
  const size_t start = held_.size();
  held_.append(prefix);
  held_.append(line);
  // Only the bytes just added are scrambled; the earlier held bytes already are.
  for (size_t i = start; i < held_.size(); ++i) {
    held_[i] = static_cast<char>(ScrambleByte(static_cast<uint8_t>(held_[i]), key_));
  }
  // Written at once outside a batch, and inside one as soon as the held bytes reach
  // kPhoneLogBatchBytes or would take the file past the trim threshold.
  if (batch_depth_ == 0 || held_.size() >= kPhoneLogBatchBytes ||
      file_.size() + static_cast<int64_t>(held_.size()) > kPhoneLogTrimAbove) {
    FlushLocked();
  }
}

void PhoneLog::FlushLocked() {
  if (held_.empty()) return;
  const bool written = file_.Append(held_);
  held_.clear();
  // held_ is cleared even when the append fails; only a file grown beyond the threshold is
  // trimmed.
  if (!written || file_.size() <= kPhoneLogTrimAbove) return;
  FileDescriptor rw = file_.OpenForRewrite();
  // The file's real size: another writer may have added to it.
  struct stat now_size {};
  if (!rw.valid() || fstat(rw.get(), &now_size) != 0) return;
  // Trimmed only when the measured size still exceeds the threshold; otherwise, or when the move
  // fails, the cached size becomes the size that fstat reported.
  if (now_size.st_size > kPhoneLogTrimAbove && KeepNewest(rw.get(), now_size.st_size)) {
    file_.set_size(kPhoneLogKeep);
  } else {
    file_.set_size(now_size.st_size);
  }
}

}  // namespace vexlo

#include "device/phone_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
  std::vector<char> block(kCopyBlock);
  off_t from = static_cast<off_t>(size - kPhoneLogKeep);
  off_t to = 0;
  while (from < size) {
    ssize_t got = pread(fd, block.data(), block.size(), from);
    if (got <= 0) return false;
    if (pwrite(fd, block.data(), static_cast<size_t>(got), to) != got) return false;
    from += got;
    to += got;
  }
  return ftruncate(fd, to) == 0;
}

}  // namespace

PhoneLog::PhoneLog(Clock* clock, std::string path, uint8_t key)
    : clock_(clock), path_(std::move(path)), key_(key) {}

void PhoneLog::Append(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.append(text);
  size_t start = 0;
  for (size_t end = pending_.find('\n'); end != std::string::npos;
       end = pending_.find('\n', start)) {
    WriteLine(std::string_view(pending_).substr(start, end + 1 - start));
    start = end + 1;
  }
  pending_.erase(0, start);
}

void PhoneLog::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.clear();
}

void PhoneLog::WriteLine(std::string_view line) {
  // The library log shows the phone's traffic: owner only.
  if (!file_.Prepare(path_, 0600, clock_->UptimeMs()) || file_.size() >= kPhoneLogCeiling) return;

  LocalTime now = clock_->LocalNow();
  char prefix[32];
  std::snprintf(prefix, sizeof(prefix), "%02d-%02d %02d:%02d:%02d ", now.month, now.day, now.hour,
                now.minute, now.second);
  std::string bytes = prefix;
  bytes.append(line);
  ScrambleInPlace(&bytes, key_);
  if (!file_.Append(bytes) || file_.size() <= kPhoneLogTrimAbove) return;
  FileDescriptor rw = file_.OpenForRewrite();
  // The file's real size: another writer may have added to it.
  struct stat now_size {};
  if (!rw.valid() || fstat(rw.get(), &now_size) != 0) return;
  if (now_size.st_size > kPhoneLogTrimAbove && KeepNewest(rw.get(), now_size.st_size)) {
    file_.set_size(kPhoneLogKeep);
  } else {
    file_.set_size(now_size.st_size);
  }
}

}  // namespace vexlo

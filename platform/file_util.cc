#include "platform/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace vexlo {

bool FileDescriptor::reset() {
  if (fd_ < 0) return true;
  int result = close(fd_);
  fd_ = -1;
  return result == 0;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  out->clear();
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  char buffer[8192];
  while (true) {
    ssize_t got = read(fd.get(), buffer, sizeof(buffer));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    out->append(buffer, static_cast<size_t>(got));
  }
}

bool ReplaceFileAtomically(const std::string& path, std::string_view bytes, int mode) {
  const std::string temporary = path + ".tmp";
  FileDescriptor fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) return false;
  bool ok = fchmod(fd.get(), static_cast<mode_t>(mode)) == 0 && WriteAll(fd.get(), bytes) &&
            fsync(fd.get()) == 0;
  int saved_errno = errno;
  ok = fd.reset() && ok;
  if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
  if (ok) saved_errno = errno;
  unlink(temporary.c_str());
  errno = saved_errno;
  return false;
}

bool AppendingFile::Prepare(const std::string& path, int mode, uint32_t now_ms) {
  if (fd_.valid() && path == path_) {
    if (static_cast<uint32_t>(now_ms - checked_ms_) < kRecheckMs) return true;
    checked_ms_ = now_ms;
    struct stat named {};
    if (stat(path.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_) {
      // Another program may have cut or rewritten it in place.
      size_ = named.st_size;
      return true;
    }
  }
  Close();
  FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode));
  struct stat opened {};
  if (!fd.valid() || fstat(fd.get(), &opened) != 0) return false;
  fd_ = std::move(fd);
  path_ = path;
  device_ = opened.st_dev;
  inode_ = opened.st_ino;
  size_ = opened.st_size;
  checked_ms_ = now_ms;
  return true;
}

bool AppendingFile::Append(std::string_view bytes) {
  if (!fd_.valid()) return false;
  if (!WriteAll(fd_.get(), bytes)) {
    Close();
    return false;
  }
  size_ += static_cast<int64_t>(bytes.size());
  return true;
}

FileDescriptor AppendingFile::OpenForRewrite() const {
  // O_APPEND would send positioned writes to the end: a descriptor of its own.
  return FileDescriptor(path_.empty() ? -1 : open(path_.c_str(), O_RDWR | O_CLOEXEC));
}

void AppendingFile::Close() {
  fd_.reset();
  path_.clear();
  size_ = 0;
}

}  // namespace vexlo

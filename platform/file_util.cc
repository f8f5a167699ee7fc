#include "platform/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

// Makes a rename in `path`'s directory durable.
void SyncDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  FileDescriptor fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) fsync(fd.get());
}

// A regular file of this process's user with one name.
bool IsOwnSingleFile(const struct stat& entry) {
  return S_ISREG(entry.st_mode) && entry.st_uid == geteuid() && entry.st_nlink == 1;
}

// Takes group's and others' access from the open file `entry` describes.
bool DropOthersAccess(int fd, const struct stat& entry) {
  return (entry.st_mode & 077) == 0 || fchmod(fd, entry.st_mode & 0700) == 0;
}

bool ReadWholeFileWith(const std::string& path, int flags, std::string* out) {
  out->clear();
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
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

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* out) {
  return ReadWholeFileWith(path, 0, out);
}

bool ReadWholeFileNoFollow(const std::string& path, std::string* out) {
  // O_NONBLOCK: a FIFO at the path must not hold the open.
  return ReadWholeFileWith(path, O_NOFOLLOW | O_NONBLOCK, out);
}

void RemoveOthersAccess(const std::string& path) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat entry {};
  if (!fd.valid() || fstat(fd.get(), &entry) != 0) return;
  if (S_ISREG(entry.st_mode) && entry.st_uid == geteuid()) DropOthersAccess(fd.get(), entry);
}

bool ReplaceFileAtomically(const std::string& path, std::string_view bytes, int mode) {
  // mkostemp creates the name exclusively (0600), so a link or a file
  // planted under a guessable name is never opened.
  std::string temporary = path + ".tmp-XXXXXX";
  FileDescriptor fd(mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) return false;
  bool ok = fchmod(fd.get(), static_cast<mode_t>(mode)) == 0 && WriteAll(fd.get(), bytes) &&
            fsync(fd.get()) == 0;
  int saved_errno = errno;
  ok = fd.reset() && ok;
  if (ok && rename(temporary.c_str(), path.c_str()) == 0) {
    SyncDirectoryOf(path);
    return true;
  }
  if (ok) saved_errno = errno;
  unlink(temporary.c_str());
  errno = saved_errno;
  return false;
}

bool IsPrivateToItsOwner(const struct stat& entry) {
  return S_ISREG(entry.st_mode) && entry.st_nlink == 1 && (entry.st_mode & 077) == 0;
}

bool IsOwnPrivateFile(const struct stat& entry) {
  return IsPrivateToItsOwner(entry) && entry.st_uid == geteuid();
}

bool NamesFile(const std::string& path, const struct stat& opened) {
  struct stat named {};
  return lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

FileDescriptor OpenPrivateFile(const std::string& path, int flags) {
  // Two rounds: a file removed in the first is created in the second; one
  // that appears again at once is someone else's doing and not followed.
  for (int round = 0; round < 2; ++round) {
    // O_NONBLOCK: a FIFO at the path must not hold the open.
    FileDescriptor fd(
        open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat entry {};
    if (fd.valid()) {
      if (fstat(fd.get(), &entry) != 0) return FileDescriptor();
      if (IsOwnSingleFile(entry)) {
        if (!DropOthersAccess(fd.get(), entry)) return FileDescriptor();
        const int status = fcntl(fd.get(), F_GETFL);
        if (status != -1) fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
        return fd;
      }
    } else if (errno != ELOOP && errno != ENXIO && errno != EACCES && errno != EPERM) {
      return FileDescriptor();
    }
    // Not a file of ours alone (a link, a FIFO, a device, another user's
    // file, a second name of some file): its name goes, its target stays.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return FileDescriptor();
  }
  errno = EEXIST;
  return FileDescriptor();
}

std::string WhoElseCanChange(const std::string& path) {
  if (path.empty() || path[0] != '/') return path + " is no absolute path";
  std::string current = path;
  // Levels: 0 the file, 1 its directory (where others must create nothing
  // either), 2 and up the directories above.
  for (int level = 0;; ++level) {
    struct stat entry {};
    if (lstat(current.c_str(), &entry) != 0) return current + ": " + std::strerror(errno);
    if (S_ISLNK(entry.st_mode)) return current + " is a symbolic link";
    if (entry.st_uid != 0) return current + " is owned by user " + std::to_string(entry.st_uid);
    const bool sticky_directory =
        level >= 2 && S_ISDIR(entry.st_mode) && (entry.st_mode & S_ISVTX) != 0;
    if (!sticky_directory) {
      if (entry.st_mode & S_IWOTH) return current + " is writable by every user";
      if (entry.st_mode & S_IWGRP) {
        return current + " is writable by group " + std::to_string(entry.st_gid);
      }
    }
    if (current == "/") return std::string();
    const size_t slash = current.rfind('/');
    current = slash == 0 ? "/" : current.substr(0, slash);
  }
}

bool AppendingFile::Prepare(const std::string& path, uint32_t now_ms) {
  if (fd_.valid() && path == path_) {
    if (static_cast<uint32_t>(now_ms - checked_ms_) < kRecheckMs) return true;
    checked_ms_ = now_ms;
    struct stat named {};
    // lstat: a link put in the file's place is a change of file too.
    if (lstat(path.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_) {
      // Another program may have cut or rewritten it in place.
      size_ = named.st_size;
      return true;
    }
  }
  Close();
  FileDescriptor fd = OpenPrivateFile(path, O_WRONLY | O_APPEND);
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
  // O_APPEND would send positioned writes to the end: a descriptor of its own,
  // on the same file only.
  if (path_.empty()) return FileDescriptor();
  FileDescriptor fd(open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (!fd.valid() || fstat(fd.get(), &opened) != 0 || opened.st_dev != device_ ||
      opened.st_ino != inode_) {
    return FileDescriptor();
  }
  return fd;
}

void AppendingFile::Close() {
  fd_.reset();
  path_.clear();
  size_ = 0;
}

}  // namespace vexlo

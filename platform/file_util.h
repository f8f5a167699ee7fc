// Small POSIX file helpers: an owning descriptor, full writes, atomic replace.
#ifndef VEXLO_PLATFORM_FILE_UTIL_H_
#define VEXLO_PLATFORM_FILE_UTIL_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vexlo {

// Owns a file descriptor; closes it on destruction.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; returns false when close() reported an error.
  bool reset();

 private:
  int fd_ = -1;
};

// Writes all bytes, retrying short writes and EINTR.
bool WriteAll(int fd, std::string_view bytes);

// Reads a whole file into *out. Returns false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* out);
// The same for a file of the gateway's own: false also when `path` is a link.
bool ReadWholeFileNoFollow(const std::string& path, std::string* out);

// Takes group's and others' access from a regular file of this process's
// user that has it (made before the gateway set its umask). A link is left
// alone.
void RemoveOthersAccess(const std::string& path);

// Replaces `path` by a file holding `bytes` with the given mode: written to a
// temporary file beside it, synced and renamed over the old one, so a failed
// write never leaves a truncated file. The temporary file has a name of its
// own, created exclusively: nothing planted beside `path` is followed or
// written. Sets errno on failure.
bool ReplaceFileAtomically(const std::string& path, std::string_view bytes, int mode);

// Whether `entry` is a regular file with one name and no access for anyone
// but its owner.
bool IsPrivateToItsOwner(const struct stat& entry);

// Whether `entry` is such a file of this process's user: a file no other
// local user can open.
bool IsOwnPrivateFile(const struct stat& entry);

// Whether `path` itself (not a link's target) is the file `opened` describes.
bool NamesFile(const std::string& path, const struct stat& opened);

// Opens `path` (O_WRONLY, O_RDWR, O_APPEND in `flags`) as a file of this
// process's user alone, created 0600. A link, a special file or a file that
// is another user's or has a second name is not opened but removed and a new
// file made in its place; a file of this user that others could read loses
// their access first. Sets errno on failure.
FileDescriptor OpenPrivateFile(const std::string& path, int flags);

// Why a user other than root could change the file `path` (absolute, without
// links) or what is beside it: names the first of the file, its directory
// and the directories above that is not root's, or that its group or others
// can write. A directory above the file's own with the sticky bit (as /tmp)
// is allowed, since it keeps others from moving what root owns in it. Empty
// when only root can change them.
std::string WhoElseCanChange(const std::string& path);

// A file that lines are appended to, kept open between appends. Its size is
// tracked here, not asked of the kernel for every line. An operator may move or
// remove the file while it is open: at most every kRecheckMs the path is
// compared with the open file, and a path that names another file (or none)
// is opened (created) again, so the next lines go to the path, not to a
// removed file; a file changed in place by another program has its size read
// again at the same check.
class AppendingFile {
 public:
  static constexpr uint32_t kRecheckMs = 1000;

  // Makes `path` open for appending through OpenPrivateFile; `now_ms` is the
  // caller's uptime. False when it cannot be opened.
  bool Prepare(const std::string& path, uint32_t now_ms);
  // Appends all bytes; false on a write error (the file is then re-opened at
  // the next Prepare).
  bool Append(std::string_view bytes);
  // The descriptor for reading and rewriting in place (not in append mode);
  // invalid when the path no longer names the open file.
  FileDescriptor OpenForRewrite() const;
  // The file's size as far as this object knows.
  int64_t size() const { return size_; }
  void set_size(int64_t size) { size_ = size; }
  void Close();

 private:
  FileDescriptor fd_;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int64_t size_ = 0;
  uint32_t checked_ms_ = 0;
};

}  // namespace vexlo

#endif  // VEXLO_PLATFORM_FILE_UTIL_H_

// Small POSIX file helpers: an owning descriptor, full writes, atomic replace.
#ifndef VEXLO_PLATFORM_FILE_UTIL_H_
#define VEXLO_PLATFORM_FILE_UTIL_H_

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

// Replaces `path` by a file holding `bytes` with the given mode: written to a
// temporary file beside it, synced and renamed over the old one, so a failed
// write never leaves a truncated file. Sets errno on failure.
bool ReplaceFileAtomically(const std::string& path, std::string_view bytes, int mode);

}  // namespace vexlo

#endif  // VEXLO_PLATFORM_FILE_UTIL_H_

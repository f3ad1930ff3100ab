/*
 * Supplies the locked read-modify-write used for every state file. FileLock holds an exclusive
 * flock on a sidecar "<path>.lock". read_state_file reads the whole file and parses it.
 * write_state_file writes a temporary file in the same directory, fsyncs it and renames it over
 * the target. update_state_file chains these steps as lock, read, edit, write, and the lock is
 * released when FileLock is destroyed at the end of the call. The .lock file itself is never
 * removed.
 */
#include "kestro_core/state/state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace kestro {
namespace {

// Example: ("lock", "/h/x.lock", EACCES) gives "[Errno 13] Permission denied: '/h/x.lock' (lock)";
// an empty `what` omits the parenthesis.
std::string system_error(std::string_view what, const std::string& path, int error) {
  return "[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" + path + "'" +
         (what.empty() ? "" : " (" + std::string(what) + ")");
}

class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = system_error("lock", path + ".lock", errno);
      return;
    }
    // Retries while a signal interrupts the wait. Any other error sets error_, and the destructor
    // still closes the descriptor.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = system_error("lock", path + ".lock", errno);
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the flock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // An empty string means the lock is held.
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  // Examples: "a/b" gives "a", "/b" gives "/", "b" gives ".".
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write advances past the bytes already written and loops for the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

StateRead read_state_file(const std::string& path) {
  StateRead read;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Both outcomes record the system message; only ENOENT counts as missing.
    read.status = errno == ENOENT ? ReadStatus::kMissing : ReadStatus::kError;
    read.error = system_error("", path, errno);
    return read;
  }
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // status keeps its default kError, the same as for a parse failure.
      read.error = system_error("read", path, errno);
      ::close(fd);
      return read;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto parsed = parse_json(text);
  if (!parsed.ok()) {
    read.error = "Invalid JSON in '" + path + "': " + parsed.message();
    return read;
  }
  read.status = ReadStatus::kOk;
  read.content = std::move(parsed).value();
  return read;
}

Status write_state_file(const std::string& path, const Json& content) {
  const std::string text = to_indented_text(content, NonAscii::kEscape);
  // Example: "/h/.kestro/x.json" gives "/h/.kestro/.x.json.tmp.XXXXXX". With no slash, rfind's
  // npos + 1 wraps to 0, so the name is whole and the directory is ".".
  std::string temp = directory_of(path) + "/." + path.substr(path.rfind('/') + 1) + ".tmp.XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Status::failure(system_error("create temporary", temp, errno));
  const auto fail = [&](std::string_view what) {
    // errno is saved before close and unlink can overwrite it.
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Status::failure(system_error(what, path, error));
  };
  if (::fchmod(fd, 0600) != 0) return fail("chmod");
  if (!write_all(fd, text)) return fail("write");
  if (::fsync(fd) != 0) return fail("fsync");
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return Status::failure(system_error("close", path, error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return Status::failure(system_error("rename", path, error));
  }
  // Make the rename itself durable.
  if (const int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok_status();
}

Status update_state_file(const std::string& path, const StateEdit& edit) {
  FileLock lock(path);
  if (!lock.error().empty()) return Status::failure(lock.error());
  const StateRead read = read_state_file(path);
  // Both kMissing and kError start the edit from an empty object; the edit sees the status and
  // decides.
  Json next = read.status == ReadStatus::kOk ? read.content : Json::object();
  Status edited = edit(read, next);
  // A failing edit returns before any write, so the file stays as it was.
  if (!edited.ok()) return edited;
  return write_state_file(path, next);
}

}  // namespace kestro

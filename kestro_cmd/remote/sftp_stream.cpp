#include "kestro_cmd/remote/sftp_stream.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "kestro_cmd/remote/unique_fd.h"

namespace kestro {
namespace {

const char* status_text(int code) {
  switch (code) {
    case SSH_FX_EOF:
      return "End of file";
    case SSH_FX_NO_SUCH_FILE:
      return "No such file";
    case SSH_FX_PERMISSION_DENIED:
      return "Permission denied";
    case SSH_FX_FAILURE:
      return "Failure";
    case SSH_FX_BAD_MESSAGE:
      return "Bad message";
    case SSH_FX_NO_CONNECTION:
      return "No connection";
    case SSH_FX_CONNECTION_LOST:
      return "Connection lost";
    case SSH_FX_OP_UNSUPPORTED:
      return "Operation unsupported";
    case SSH_FX_INVALID_HANDLE:
      return "Invalid handle";
    case SSH_FX_NO_SUCH_PATH:
      return "No such path";
    case SSH_FX_FILE_ALREADY_EXISTS:
      return "File already exists";
    case SSH_FX_WRITE_PROTECT:
      return "Write protected";
    case SSH_FX_NO_MEDIA:
      return "No media";
    default:
      return nullptr;
  }
}

std::string errno_text(const char* action) { return std::string(action) + ": " + std::strerror(errno); }

Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t count = ::write(fd, data, size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Status::failure(errno_text("local write failed"));
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return ok_status();
}

struct PendingRead {
  int id;
  std::uint64_t offset;
};

}  // namespace

Result<SftpSession> open_sftp(ssh_session session) {
  SftpSession sftp(sftp_new(session));
  if (!sftp || sftp_init(sftp.get()) != SSH_OK) {
    const char* text = ssh_get_error(session);
    return Result<SftpSession>::failure(text != nullptr && text[0] != '\0' ? text
                                                                           : "cannot open an SFTP channel");
  }
  return Result<SftpSession>::success(std::move(sftp));
}

std::string sftp_error_text(sftp_session sftp) {
  if (sftp_connection_alive(sftp)) {
    if (const char* text = status_text(sftp_get_error(sftp))) return text;
  }
  const char* text = ssh_get_error(sftp->session);
  return text != nullptr && text[0] != '\0' ? text : "SFTP request failed";
}

bool sftp_connection_alive(sftp_session sftp) {
  return ssh_is_connected(sftp->session) && ssh_channel_is_open(sftp->channel) &&
         !ssh_channel_is_eof(sftp->channel);
}

Status send_stream(int local_fd, sftp_file remote, std::uint64_t start, std::uint64_t total,
                   const ProgressFn& progress) {
  std::vector<char> buffer(TRANSFER_CHUNK_SIZE);
  std::uint64_t transferred = start;
  while (true) {
    const ssize_t count = ::read(local_fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Status::failure(errno_text("local read failed"));
    if (count == 0) return ok_status();
    if (sftp_write(remote, buffer.data(), static_cast<std::size_t>(count)) != count) {
      return Status::failure(sftp_error_text(remote->sftp));
    }
    transferred += static_cast<std::uint64_t>(count);
    if (progress) progress(transferred, total);
  }
}

// Requests are kept in flight and their replies read in the order they were sent, which is the order
// a server answers them in. The library finds a reply that arrived early only while reading a later
// one, so a reply is never left waiting in its queue: whenever a chunk comes back short (the end of
// the file, or a server answering with less than asked), the requests behind it are read and dropped
// before the pipeline starts again right after the bytes received.
Status receive_stream(sftp_file remote, int local_fd, std::uint64_t start, std::uint64_t total,
                      const ProgressFn& progress) {
  if (sftp_seek64(remote, start) != 0) return Status::failure(sftp_error_text(remote->sftp));
  std::vector<char> buffer(TRANSFER_CHUNK_SIZE);
  std::deque<PendingRead> pending;
  std::uint64_t next_offset = start;
  std::uint64_t transferred = start;
  // A reply of end-of-file marks the handle, after which the library answers 0 without reading;
  // clearing the mark makes every call read its own reply.
  const auto read_reply = [&](int id) {
    remote->eof = 0;
    return sftp_async_read(remote, buffer.data(), TRANSFER_CHUNK_SIZE, static_cast<std::uint32_t>(id));
  };
  while (true) {
    while (pending.size() < DOWNLOAD_REQUESTS_IN_FLIGHT) {
      const int id = sftp_async_read_begin(remote, TRANSFER_CHUNK_SIZE);
      if (id < 0) return Status::failure(sftp_error_text(remote->sftp));
      pending.push_back({id, next_offset});
      next_offset += TRANSFER_CHUNK_SIZE;
    }
    const PendingRead read = pending.front();
    pending.pop_front();
    const int count = read_reply(read.id);
    if (count < 0) return Status::failure(sftp_error_text(remote->sftp));
    if (count > 0) {
      if (Status status = write_all(local_fd, buffer.data(), static_cast<std::size_t>(count)); !status) {
        return status;
      }
      transferred += static_cast<std::uint64_t>(count);
      if (progress) progress(transferred, total);
    }
    if (static_cast<std::uint32_t>(count) == TRANSFER_CHUNK_SIZE) continue;
    for (; !pending.empty(); pending.pop_front()) {
      if (read_reply(pending.front().id) < 0) return Status::failure(sftp_error_text(remote->sftp));
    }
    if (count == 0) return ok_status();
    next_offset = read.offset + static_cast<std::uint64_t>(count);
    if (sftp_seek64(remote, next_offset) != 0) return Status::failure(sftp_error_text(remote->sftp));
  }
}

Status sftp_put_file(sftp_session sftp, const std::string& local_path, const std::string& remote_path,
                     const ProgressFn& progress) {
  const UniqueFd local(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!local.valid() || ::fstat(local.get(), &info) != 0) {
    return Status::failure(errno_text(("cannot open " + local_path).c_str()));
  }
  SftpFile remote(sftp_open(sftp, remote_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, NEW_REMOTE_FILE_MODE));
  if (!remote) return Status::failure(sftp_error_text(sftp));
  if (Status status =
          send_stream(local.get(), remote.get(), 0, static_cast<std::uint64_t>(info.st_size), progress);
      !status) {
    return status;
  }
  // Closing reports a failed final write on some servers; it is part of the transfer.
  if (sftp_close(remote.release()) != SSH_NO_ERROR) return Status::failure(sftp_error_text(sftp));
  return ok_status();
}

}  // namespace kestro

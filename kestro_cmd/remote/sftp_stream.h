// Streaming copies between a local file and an SFTP file, chunk by chunk, so memory stays flat
// whatever the file size; plus the SFTP error text and the whole-file upload that sftp and sbatch
// share. Each function works on handles the caller owns. Not thread-safe (one SFTP session).
#pragma once

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestro_core/command/result.h"

namespace kestro {

inline constexpr std::uint32_t TRANSFER_CHUNK_SIZE = 65536;
// Read requests kept in flight while downloading, so the round trip is paid once, not per chunk.
inline constexpr int DOWNLOAD_REQUESTS_IN_FLIGHT = 16;
// Permissions asked for a new remote file; the server applies its umask, as with any SFTP client.
inline constexpr int NEW_REMOTE_FILE_MODE = 0666;

using ProgressFn = std::function<void(std::uint64_t transferred, std::uint64_t total)>;

struct SftpSessionFree {
  void operator()(sftp_session sftp) const { sftp_free(sftp); }
};
using SftpSession = std::unique_ptr<sftp_session_struct, SftpSessionFree>;

// Opens an SFTP channel on a connected, logged-in session. Failure: the library's error text.
Result<SftpSession> open_sftp(ssh_session session);

struct SftpFileCloser {
  void operator()(sftp_file file) const { sftp_close(file); }
};
using SftpFile = std::unique_ptr<sftp_file_struct, SftpFileCloser>;

struct SftpAttributesFree {
  void operator()(sftp_attributes attributes) const { sftp_attributes_free(attributes); }
};
using SftpAttributes = std::unique_ptr<sftp_attributes_struct, SftpAttributesFree>;

// A readable reason for the session's last failure: the server's status ("No such file",
// "Permission denied", ...) or, when the connection itself failed, the library's error.
std::string sftp_error_text(sftp_session sftp);

// Whether the SSH connection under `sftp` is still usable (false after a transport failure).
bool sftp_connection_alive(sftp_session sftp);

// Copies `local_fd` from its current position to its end into `remote` at its current position.
// After each chunk calls progress(start + bytes so far, total) when progress is set.
// Failure: the local read error or the SFTP error text.
Status send_stream(int local_fd, sftp_file remote, std::uint64_t start, std::uint64_t total,
                   const ProgressFn& progress);

// Copies `remote` from offset `start` to its end into `local_fd` at its current position, with
// several read requests in flight; after a short read it goes on right after the bytes received.
// Progress as for send_stream. Failure: the SFTP error text or the local write error.
Status receive_stream(sftp_file remote, int local_fd, std::uint64_t start, std::uint64_t total,
                      const ProgressFn& progress);

// Uploads the whole local file to `remote_path`, creating or replacing it.
// Failure: the local or remote error text.
Status sftp_put_file(sftp_session sftp, const std::string& local_path, const std::string& remote_path,
                     const ProgressFn& progress);

}  // namespace kestro

// sftp_sync: copies a file or a directory tree between this machine and a node over one SSH
// connection, skipping files that are already identical (same size and SHA-256) and, with resume,
// appending only the missing tail of a shorter copy. Every outcome is printed as a line; the
// operations return true or false. Data is streamed in fixed chunks: memory stays flat.
//
// The existing-directory rule (a destination that is an existing directory receives the source under
// its base name) applies to the path the command was given, not to the entries of a directory walk:
// a second run of the same tree copy then syncs in place instead of nesting one level deeper.
//
// Ownership: borrows the connection (which must outlive the object) and owns the SFTP channel opened
// on it, closed by close() or the destructor. Not thread-safe.
#pragma once

#include <libssh/sftp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestro_cmd/remote/ssh_connection.h"
#include "kestro_core/command/result.h"

namespace kestro {

class SftpSync {
 public:
  // Opens the SFTP channel. Failure: the error text.
  static Result<std::unique_ptr<SftpSync>> open(SshConnection& connection);
  ~SftpSync();
  SftpSync(const SftpSync&) = delete;
  SftpSync& operator=(const SftpSync&) = delete;

  // Local file or directory -> remote path. False when the source is neither, or the top-level copy
  // fails; a directory walk that completes is true even if some of its files failed.
  bool upload(const std::string& local_path, const std::string& remote_path, bool resume);
  // Remote file or directory -> local path; same outcome rules.
  bool download(const std::string& remote_path, const std::string& local_path, bool resume);
  // Closes the SFTP channel; the connection stays open.
  void close();

 private:
  SftpSync(SshConnection& connection, sftp_session sftp) : connection_(connection), sftp_(sftp) {}

  bool upload_file(const std::string& local_path, const std::string& remote_path, bool resume, bool top);
  bool upload_dir(const std::string& local_dir, const std::string& remote_dir, bool resume, bool top);
  bool download_file(const std::string& remote_path, const std::string& local_path, bool resume, bool top);
  bool download_dir(const std::string& remote_dir, const std::string& local_dir, bool resume, bool top);

  Status send_file(const std::string& local_path, const std::string& destination, std::uint64_t local_size,
                   std::uint64_t remote_size, bool resume);
  Status receive_file(const std::string& remote_path, const std::string& destination,
                      std::uint64_t remote_size, std::uint64_t local_size, bool resume);
  bool remote_is_dir(const std::string& remote_path);
  // First word of `sha256sum` run on the node; absent when it printed nothing (a missing file).
  Result<std::optional<std::string>> remote_digest(const std::string& remote_path);

  SshConnection& connection_;
  sftp_session sftp_ = nullptr;
};

}  // namespace kestro

/*
 * Copies a local file or tree to the node, or a remote one here, over the single SFTP channel in
 * sftp_, and borrows the connection only to run sha256sum on the node. upload and download pick
 * file or directory by the source's type. The file methods compare sizes, and on equal sizes
 * compare SHA-256 digests to skip identical copies; otherwise send_file or receive_file either
 * rewrite the copy or append its missing tail. The directory methods create the destination and
 * recurse with top set to false, so only the path given at the top gets the existing-directory
 * rule. Every method uses sftp_, so none may run after close().
 */
#include "kestro_cmd/remote/sftp_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <utility>
#include <vector>

#include "kestro_cmd/remote/file_digest.h"
#include "kestro_cmd/remote/progress.h"
#include "kestro_cmd/remote/sftp_stream.h"
#include "kestro_cmd/remote/shell_quote.h"
#include "kestro_cmd/remote/unique_fd.h"
#include "kestro_core/command/output.h"

namespace kestro {
namespace fs = std::filesystem;
namespace {

constexpr mode_t kNewDirectoryMode = 0777;  // narrowed by the umask of whoever creates it

// Examples: "a/b//" gives "a/b", "///" gives "/" (no non-slash character, but not empty), and ""
// stays "".
std::string without_trailing_slashes(const std::string& path) {
  const auto end = path.find_last_not_of('/');
  return end == std::string::npos ? (path.empty() ? path : "/") : path.substr(0, end + 1);
}

// Trailing slashes are dropped first, so "/x/y/" gives "y"; a path with no slash is its own base
// name, and "/" gives "".
std::string base_name(const std::string& path) {
  const std::string trimmed = without_trailing_slashes(path);
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The root "/" becomes "" before the slash is added, so joining "/" and "f" gives "/f", not "//f";
// "a/" and "f" give "a/f".
std::string join_remote(const std::string& directory, const std::string& name) {
  const std::string trimmed = without_trailing_slashes(directory);
  return (trimmed == "/" ? "" : trimmed) + "/" + name;
}

std::string join_local(const std::string& directory, const std::string& name) {
  return (fs::path(directory) / name).string();
}

// Reads errno when called, so it must come straight after the failing system call, before anything
// else can change errno.
std::string errno_text() { return std::strerror(errno); }

// A plain function with the ProgressFn signature, passed where a ProgressFn is expected.
void show_progress(std::uint64_t transferred, std::uint64_t total) { print_progress(transferred, total); }

struct RemoteEntry {
  std::string name;
  // The SFTP file type, compared with the SSH_FILEXFER_TYPE_* values.
  std::uint8_t type;
};

// The entries of a remote directory with their types ("." and ".." left out), read whole, so no
// directory handle stays open during the walk. Failure: the SFTP error text.
Result<std::vector<RemoteEntry>> list_remote_dir(sftp_session sftp, const std::string& remote_dir) {
  using Listing = Result<std::vector<RemoteEntry>>;
  // A raw handle: it is closed by hand below, after the error text has been taken.
  sftp_dir directory = sftp_opendir(sftp, remote_dir.c_str());
  if (directory == nullptr) return Listing::failure(sftp_error_text(sftp));
  std::vector<RemoteEntry> entries;
  // sftp_readdir returns null both at the end of the listing and on failure; each entry is freed
  // by SftpAttributes at the end of its iteration.
  while (const SftpAttributes entry{sftp_readdir(sftp, directory)}) {
    // An entry without a name is kept under the empty name.
    const std::string name = entry->name != nullptr ? entry->name : "";
    if (name != "." && name != "..") entries.push_back({name, entry->type});
  }
  // End of directory tells a finished listing from a failed read; the error text is taken before
  // sftp_closedir, so the reason reported comes from the failed read and not from the close.
  const bool complete = sftp_dir_eof(directory) != 0;
  const std::string error = complete ? "" : sftp_error_text(sftp);
  sftp_closedir(directory);
  if (!complete) return Listing::failure(error);
  return Listing::success(std::move(entries));
}

}  // namespace

// The session is released from its SftpSession owner into the raw sftp_, which from then on only
// close() frees.
Result<std::unique_ptr<SftpSync>> SftpSync::open(SshConnection& connection) {
  auto sftp = open_sftp(connection.session());
  if (!sftp) return Result<std::unique_ptr<SftpSync>>::failure(sftp.message());
  return Result<std::unique_ptr<SftpSync>>::success(
      std::unique_ptr<SftpSync>(new SftpSync(connection, std::move(sftp).value().release())));
}

SftpSync::~SftpSync() { close(); }

void SftpSync::close() {
  // Setting sftp_ to null makes a second call, such as the destructor's after an explicit close(),
  // do nothing.
  if (sftp_ != nullptr) sftp_free(sftp_);
  sftp_ = nullptr;
}

bool SftpSync::remote_is_dir(const std::string& remote_path) {
  // Any stat failure, a missing path or a lost connection alike, counts as not a directory.
  const SftpAttributes attributes(sftp_stat(sftp_, remote_path.c_str()));
  return attributes && attributes->type == SSH_FILEXFER_TYPE_DIRECTORY;
}

Result<std::optional<std::string>> SftpSync::remote_digest(const std::string& remote_path) {
  // The path is shell-quoted because the command goes through the remote user's shell; only
  // standard output is read, not the exit status.
  auto output = connection_.run("sha256sum " + shell_quote(remote_path));
  if (!output) return Result<std::optional<std::string>>::failure(output.message());
  const std::string& text = output.value().out;
  // sha256sum prints "<hex>  <path>", so the first word between whitespace is the digest; output
  // of only whitespace or nothing gives no digest.
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return Result<std::optional<std::string>>::success(std::nullopt);
  const auto end = text.find_first_of(" \t\r\n", begin);
  return Result<std::optional<std::string>>::success(text.substr(begin, end - begin));
}

// ---- upload ----

bool SftpSync::upload(const std::string& local_path, const std::string& remote_path, bool resume) {
  try {
    std::error_code error;
    // The error_code overload does not throw: a missing or unreadable path gives a status that is
    // neither file nor directory and reaches the error line.
    const fs::file_status status = fs::status(local_path, error);  // follows symbolic links
    // top is true only here, for the path the command was given.
    if (fs::is_regular_file(status)) return upload_file(local_path, remote_path, resume, true);
    if (fs::is_directory(status)) return upload_dir(local_path, remote_path, resume, true);
    print_line("[x] Error: " + local_path + " is neither a file nor a directory.");
    return false;
  } catch (const std::exception& error) {
    print_line(std::string("[x] Failed to upload. Error: ") + error.what());
    return false;
  }
}

bool SftpSync::upload_file(const std::string& local_path, const std::string& remote_path, bool resume,
                           bool top) {
  std::error_code error;
  // Taken before anything remote, so a local file that can't be sized fails without touching the
  // node.
  const std::uint64_t local_size = fs::file_size(local_path, error);
  if (error) {
    print_line("[x] Failed to get local file size of " + local_path + ". Error: " + error.message());
    return false;
  }
  const std::string destination =
      top && remote_is_dir(remote_path) ? join_remote(remote_path, base_name(local_path)) : remote_path;
  const SftpAttributes attributes(sftp_stat(sftp_, destination.c_str()));
  // A destination that can't be stated (usually one that doesn't exist) counts as size 0, so it is
  // sent in full.
  const std::uint64_t remote_size = attributes ? attributes->size : 0;
  const auto fail = [&](const std::string& reason) {
    print_line("[x] Failed to upload file: " + local_path + ". Error: " + reason);
    return false;
  };
  // Digests are computed only when sizes match; a size difference alone means the copies differ.
  if (local_size == remote_size) {
    auto digest = remote_digest(destination);
    if (!digest) return fail(digest.message());
    // No remote digest (an empty local file and no destination yet) means there is nothing to
    // compare with: the file is sent, which creates the empty copy.
    if (digest.value() && calculate_sha256(local_path) == digest.value()) {
      print_line("[!] The local file and remote file are identical. No need to transfer.");
      return true;
    }
  }
  if (Status sent = send_file(local_path, destination, local_size, remote_size, resume); !sent) {
    return fail(sent.message());
  }
  return true;
}

Status SftpSync::send_file(const std::string& local_path, const std::string& destination,
                           std::uint64_t local_size, std::uint64_t remote_size, bool resume) {
  // Resume only when the remote copy is non-empty and strictly shorter; an equal-size but
  // different copy, or a longer one, is rewritten whole by sftp_put_file, which truncates.
  // Example: local 1000 bytes, remote 400, resume set: the local file is moved to offset 400 and
  // the last 600 bytes are appended.
  if (!(resume && remote_size > 0 && remote_size < local_size)) {
    print_line("Uploading " + local_path + " to " + destination + " ...");
    return sftp_put_file(sftp_, local_path, destination, show_progress);
  }
  print_line("Resuming upload for " + local_path + " from " + std::to_string(remote_size) + " bytes ...");
  const UniqueFd local(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!local.valid() || ::lseek(local.get(), static_cast<off_t>(remote_size), SEEK_SET) < 0) {
    return Status::failure(errno_text());
  }
  // Both the append flag and the seek below put the remote position at remote_size, where
  // send_stream writes.
  SftpFile remote(sftp_open(sftp_, destination.c_str(), O_WRONLY | O_APPEND, NEW_REMOTE_FILE_MODE));
  if (!remote || sftp_seek64(remote.get(), remote_size) != 0) return Status::failure(sftp_error_text(sftp_));
  // start is remote_size, so progress counts from the bytes already there (400 of 1000 in the
  // example).
  if (Status status = send_stream(local.get(), remote.get(), remote_size, local_size, show_progress);
      !status) {
    return status;
  }
  // release hands the handle to sftp_close, so the SftpFile deleter does not close it a second
  // time; a failed close fails the transfer.
  if (sftp_close(remote.release()) != SSH_NO_ERROR) return Status::failure(sftp_error_text(sftp_));
  return ok_status();
}

bool SftpSync::upload_dir(const std::string& local_dir, const std::string& remote_dir, bool resume,
                          bool top) {
  const std::string destination = top && remote_is_dir(remote_dir)
                                      ? join_remote(remote_dir, base_name(local_dir))
                                      : without_trailing_slashes(remote_dir);
  // An existing directory (a second run) answers with an SFTP status, and so does any other refusal;
  // either way the walk goes on and each file reports its own outcome. Only a broken connection stops.
  if (sftp_mkdir(sftp_, destination.c_str(), kNewDirectoryMode) != 0 && !sftp_connection_alive(sftp_)) {
    print_line("[x] Failed to make remote directory: " + destination + ". Error: " + sftp_error_text(sftp_));
    return false;
  }
  std::error_code error;
  fs::directory_iterator entries(local_dir, error);
  // increment(error) ends the loop on the first iteration error, which is reported after the loop;
  // a directory that can't be opened gives no entries and is reported the same way.
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    const std::string path = join_local(local_dir, name);
    std::error_code status_error;
    // Follows symbolic links: a link to a directory is walked as a directory, and a broken link
    // falls into the error branch.
    const fs::file_status status = fs::status(path, status_error);  // follows symbolic links
    if (fs::is_regular_file(status)) {
      // The child's result is not kept: the walk goes on, and each file has already printed its
      // own outcome.
      upload_file(path, join_remote(destination, name), resume, false);
    } else if (fs::is_directory(status)) {
      upload_dir(path, join_remote(destination, name), resume, false);
    } else {
      // Stops the walk at this entry and returns false; entries already copied stay in place.
      print_line("[x] The local path: " + path + " is neither a file nor a directory.");
      return false;
    }
  }
  if (error) {
    print_line("[x] Failed to upload directory " + local_dir + ". Error: " + error.message());
    return false;
  }
  return true;
}

// ---- download ----

bool SftpSync::download(const std::string& remote_path, const std::string& local_path, bool resume) {
  try {
    // sftp_stat follows a symbolic link, so a link at the top is copied as whatever it points to.
    const SftpAttributes attributes(sftp_stat(sftp_, remote_path.c_str()));
    if (!attributes) {
      print_line("[x] Failed to download. Error: " + sftp_error_text(sftp_));
      return false;
    }
    if (attributes->type == SSH_FILEXFER_TYPE_REGULAR)
      return download_file(remote_path, local_path, resume, true);
    if (attributes->type == SSH_FILEXFER_TYPE_DIRECTORY)
      return download_dir(remote_path, local_path, resume, true);
    print_line("[x] Error: " + remote_path + " is neither a file nor a directory.");
    return false;
  } catch (const std::exception& error) {
    print_line(std::string("[x] Failed to download. Error: ") + error.what());
    return false;
  }
}

bool SftpSync::download_file(const std::string& remote_path, const std::string& local_path, bool resume,
                             bool top) {
  // Stats again even when download already did, because directory walks call this method directly.
  const SftpAttributes attributes(sftp_stat(sftp_, remote_path.c_str()));
  if (!attributes) {
    print_line("[x] Failed to get remote file size of " + remote_path + ". Error: " + sftp_error_text(sftp_));
    return false;
  }
  const std::uint64_t remote_size = attributes->size;
  std::error_code error;
  // error_code overloads: a missing local path is simply not a directory; the same error is reused
  // by file_size below.
  const std::string destination = top && fs::is_directory(local_path, error)
                                      ? join_local(local_path, base_name(remote_path))
                                      : local_path;
  const std::uint64_t found_size = fs::file_size(destination, error);
  // A destination that can't be sized, usually missing, counts as 0 bytes, so it is downloaded in
  // full.
  const std::uint64_t local_size = error ? 0 : found_size;
  const auto fail = [&](const std::string& reason) {
    print_line("[x] Failed to download file to " + destination + ". Error: " + reason);
    return false;
  };
  if (local_size == remote_size) {
    auto digest = remote_digest(remote_path);
    if (!digest) return fail(digest.message());
    // The digest is taken of remote_path, the source, and compared with the local destination.
    if (digest.value() && calculate_sha256(destination) == digest.value()) {
      print_line("[!] The local and remote file are identical (sha256: " + *digest.value() +
                 "). No need to transfer.");
      return true;
    }
  }
  if (Status received = receive_file(remote_path, destination, remote_size, local_size, resume); !received) {
    return fail(received.message());
  }
  return true;
}

Status SftpSync::receive_file(const std::string& remote_path, const std::string& destination,
                              std::uint64_t remote_size, std::uint64_t local_size, bool resume) {
  // Same rule as for uploads: only a non-empty local copy strictly shorter than the remote one is
  // extended; any other copy is truncated and downloaded whole.
  const bool resuming = resume && local_size > 0 && local_size < remote_size;
  if (resuming) {
    print_line("Resuming download for " + remote_path + " from " + std::to_string(local_size) + " bytes ...");
  } else {
    print_line("Downloading " + remote_path + " to " + destination + " ...");
  }
  // The remote side is opened first, so a source that can't be read leaves the local copy untouched.
  SftpFile remote(sftp_open(sftp_, remote_path.c_str(), O_RDONLY, 0));
  if (!remote) return Status::failure(sftp_error_text(sftp_));
  // Resuming appends to the existing file; otherwise the file is created or truncated, with mode
  // 0666 narrowed by the umask.
  const int flags = O_WRONLY | O_CLOEXEC | (resuming ? O_APPEND : O_CREAT | O_TRUNC);
  const UniqueFd local(::open(destination.c_str(), flags, 0666));
  if (!local.valid()) return Status::failure(errno_text());
  // start is the local size, so receive_stream seeks the remote file past the bytes already here,
  // while the append flag puts local writes at the file's end.
  return receive_stream(remote.get(), local.get(), resuming ? local_size : 0, remote_size, show_progress);
}

bool SftpSync::download_dir(const std::string& remote_dir, const std::string& local_dir, bool resume,
                            bool top) {
  std::error_code error;
  const std::string destination = top && fs::is_directory(local_dir, error)
                                      ? join_local(local_dir, base_name(remote_dir))
                                      : without_trailing_slashes(local_dir);
  // Succeeds when the directory already exists and creates any missing parents.
  fs::create_directories(destination, error);
  if (error) {
    print_line("[x] Failed to create local directory: " + destination + ". Error: " + error.message());
    return false;
  }
  // The listing is read whole before recursing, so only one remote directory handle is open at a
  // time, however deep the tree.
  auto entries = list_remote_dir(sftp_, remote_dir);
  if (!entries) {
    print_line("[x] Failed to download directory " + remote_dir + ". Error: " + entries.message());
    return false;
  }
  for (const RemoteEntry& entry : entries.value()) {
    const std::string remote_path = join_remote(remote_dir, entry.name);
    const std::string local_path = join_local(destination, entry.name);
    // Types come from the listing, so a remote symbolic link inside a walk is not followed as at
    // the top level and lands in the error branch.
    if (entry.type == SSH_FILEXFER_TYPE_REGULAR) {
      download_file(remote_path, local_path, resume, false);
    } else if (entry.type == SSH_FILEXFER_TYPE_DIRECTORY) {
      download_dir(remote_path, local_path, resume, false);
    } else {
      print_line("[x] The remote path: " + remote_path + " is neither a file nor a directory.");
      return false;
    }
  }
  return true;
}

}  // namespace kestro

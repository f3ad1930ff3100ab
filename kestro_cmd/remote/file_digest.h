// SHA-256 of a local file, for the identical-file check of sftp. Reads the file in 4096-byte chunks, so
// memory stays flat whatever its size. Thread-safe.
#pragma once

#include <optional>
#include <string>

namespace kestro {

inline constexpr std::size_t LOCAL_DIGEST_CHUNK_SIZE = 4096;

// Lowercase hexadecimal digest (64 characters); absent when the file can't be opened or read. An
// absent digest never equals a remote one, so the caller then transfers the file.
std::optional<std::string> calculate_sha256(const std::string& local_path);

}  // namespace kestro

/*
 * Computes a file's SHA-256 through OpenSSL's EVP interface by streaming it through a fixed stack
 * buffer, then hex-encodes the final digest. Any failure, from open through finalization, gives an
 * absent result rather than a partial digest.
 */
#include "kestro_cmd/remote/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "kestro_cmd/remote/unique_fd.h"

namespace kestro {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string to_hex(const unsigned char* bytes, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so the byte 0x3c becomes "3c".
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace

std::optional<std::string> calculate_sha256(const std::string& local_path) {
  // O_CLOEXEC keeps this descriptor out of any child started while the file is open.
  const UniqueFd file(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  unsigned char chunk[LOCAL_DIGEST_CHUNK_SIZE];
  while (true) {
    const ssize_t count = ::read(file.get(), chunk, sizeof chunk);
    // A read cut short by a signal, such as SIGINT under an InterruptScope that installs its
    // handler without SA_RESTART, is retried rather than treated as a failure.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;  // a directory or an I/O error
    if (count == 0) break;
    if (EVP_DigestUpdate(context.get(), chunk, static_cast<std::size_t>(count)) != 1) return std::nullopt;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The length written here is 32 for SHA-256, so the text is 64 characters.
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
  return to_hex(digest, length);
}

}  // namespace kestro

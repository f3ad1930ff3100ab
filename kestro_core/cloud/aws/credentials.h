// AWS credentials and the interface every source of them implements.
//
// A Credentials value holds a secret: nothing in this client prints it, puts it in a message or an
// error, or writes it anywhere. Only the access key id may appear in messages.
//
// Providers are owned by the Session that uses them (shared_ptr); `credentials()` may be called from
// several threads at once (implementations lock what they cache).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "kestro_core/cloud/aws/aws_error.h"

namespace aws {

using SystemTime = std::chrono::system_clock::time_point;

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;             // empty for long-term keys
  std::optional<SystemTime> expiration;  // absent for long-term keys
  std::string source;                    // "static", "environment", "profile:NAME", "instance-role:NAME"

  bool empty() const { return access_key_id.empty() || secret_access_key.empty(); }
};

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;

  // Credentials valid now. Success: a non-empty pair (temporary ones refreshed before they expire).
  // Failure: ErrorKind::kCredentials with a message naming where the client looked.
  virtual Outcome<Credentials> credentials() = 0;
};

// Always hands out the same pair (a stored credential). Fails when either half is empty.
class StaticCredentialsProvider : public CredentialsProvider {
 public:
  explicit StaticCredentialsProvider(Credentials credentials);
  Outcome<Credentials> credentials() override;

 private:
  Credentials credentials_;
};

std::shared_ptr<CredentialsProvider> make_static_credentials(std::string access_key_id,
                                                             std::string secret_access_key,
                                                             std::string session_token = {});

}  // namespace aws

// The default credential chain, as the AWS SDKs resolve it: environment variables, then the shared
// ~/.aws/credentials and ~/.aws/config profiles, then the EC2 instance role through the instance
// metadata service (IMDSv2). The first source that has credentials is kept for the life of the
// provider; an instance role's temporary credentials are fetched again before they expire.
//
// Sources (each also usable alone):
//   environment   AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN;
//   profile       the profile AWS_PROFILE names (else "default") in AWS_SHARED_CREDENTIALS_FILE
//                 (default ~/.aws/credentials), then in AWS_CONFIG_FILE (default ~/.aws/config, where
//                 sections read "[profile NAME]", "[default]" for the default);
//   instance role GET meta-data/iam/security-credentials/ gives the role name, and
//                 meta-data/iam/security-credentials/<role> its temporary credentials.
//
// Thread-safe: the cached role credentials are guarded by a mutex.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestro_core/cloud/aws/credentials.h"
#include "kestro_core/cloud/aws/endpoints.h"
#include "kestro_core/cloud/aws/instance_metadata.h"

namespace aws {

using Clock = std::function<SystemTime()>;

class EnvironmentCredentialsProvider : public CredentialsProvider {
 public:
  explicit EnvironmentCredentialsProvider(EnvLookup env = process_environment());
  Outcome<Credentials> credentials() override;

 private:
  EnvLookup env_;
};

class ProfileCredentialsProvider : public CredentialsProvider {
 public:
  explicit ProfileCredentialsProvider(EnvLookup env = process_environment());
  Outcome<Credentials> credentials() override;

 private:
  EnvLookup env_;
};

class InstanceRoleCredentialsProvider : public CredentialsProvider {
 public:
  // Credentials are fetched again once fewer than `refresh_before` remain before their expiry.
  InstanceRoleCredentialsProvider(std::shared_ptr<InstanceMetadataClient> metadata,
                                  Clock clock = std::chrono::system_clock::now,
                                  std::chrono::seconds refresh_before = std::chrono::minutes(5));
  // Failure: ErrorKind::kCredentials, naming the reason (no role attached, service unreachable,
  // an unreadable credential document). When a refresh fails while the cached credentials have not
  // expired yet, those are handed out instead.
  Outcome<Credentials> credentials() override;

 private:
  Outcome<Credentials> fetch();

  std::shared_ptr<InstanceMetadataClient> metadata_;
  Clock clock_;
  std::chrono::seconds refresh_before_;
  std::mutex mutex_;
  std::optional<Credentials> cached_;
};

class CredentialsChain : public CredentialsProvider {
 public:
  explicit CredentialsChain(std::vector<std::shared_ptr<CredentialsProvider>> providers);
  // The first provider that succeeds is remembered and asked alone from then on. Failure
  // (ErrorKind::kCredentials): every provider failed; the message lists why, one reason per source.
  Outcome<Credentials> credentials() override;

 private:
  std::vector<std::shared_ptr<CredentialsProvider>> providers_;
  std::mutex mutex_;
  std::shared_ptr<CredentialsProvider> chosen_;
};

// environment -> profiles -> instance role, the role read through `transport` from the metadata
// endpoint that `env` configures.
std::shared_ptr<CredentialsProvider> make_default_credentials_chain(
    std::shared_ptr<HttpTransport> transport, EnvLookup env = process_environment(),
    Clock clock = std::chrono::system_clock::now);

}  // namespace aws

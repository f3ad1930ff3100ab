// The C++ fixture against the real runner: it starts, answers the control API, hands out an
// environment that points at itself, and is gone once destroyed.
#include "testbed_fixture.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace kestro::testing {
namespace {

// True when anything answers HTTP at `url`.
bool answers(const std::string& url) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // NOBODY sends a HEAD request, because only whether anything answers matters, not the content.
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // Any HTTP status counts as an answer; only transport failures, such as a refused connection,
  // give false.
  return rc == CURLE_OK;
}

TEST(CloudTestBedTest, StartsAnswersAndStopsWithTheObject) {
  std::string endpoint;
  {
    // Scoped so that the bed is destroyed before the final check below.
    auto bed = CloudTestBed::start();
    ASSERT_NE(bed, nullptr);
    endpoint = bed->endpoint();
    EXPECT_EQ(endpoint.rfind("http://127.0.0.1:", 0), 0u) << endpoint;
    EXPECT_EQ(bed->control("GET", "/health"), nlohmann::ordered_json({{"status", "ok"}}));

    // A fault rule is added, counted, then cleared by reset(), which checks that reset empties the
    // rules list.
    auto added = bed->control("POST", "/faults",
                              {{"service", "ec2"},
                               {"operation", "RunInstances"},
                               {"error_code", "InsufficientInstanceCapacity"},
                               {"http_status", 500}});
    ASSERT_TRUE(added.contains("id")) << added.dump();
    EXPECT_EQ(bed->control("GET", "/faults")["rules"].size(), 1u);
    bed->reset();
    EXPECT_TRUE(bed->control("GET", "/faults")["rules"].empty());

    // A refused control request gives null rather than a half-read reply.
    EXPECT_TRUE(bed->control("POST", "/faults", {{"service", "ec2"}}).is_null());
    // An unknown path also yields null.
    EXPECT_TRUE(bed->control("GET", "/no-such-endpoint").is_null());
  }
  // After destruction the runner must be gone, so a request to its old health address gets no
  // answer at all.
  EXPECT_FALSE(answers(endpoint + "/_kestro/health"));
}

TEST(CloudTestBedTest, EnvironmentPointsAtTheTestBed) {
  auto bed = CloudTestBed::start();
  ASSERT_NE(bed, nullptr);
  std::vector<std::string> env = bed->environment();
  auto has = [&env](const std::string& entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
  };
  EXPECT_TRUE(has("AWS_ENDPOINT_URL=" + bed->endpoint()));
  EXPECT_TRUE(has("AWS_EC2_METADATA_SERVICE_ENDPOINT=" + bed->endpoint() + "/"));
  EXPECT_TRUE(has(std::string("AWS_ACCESS_KEY_ID=") + CloudTestBed::kAccessKeyId));
  EXPECT_TRUE(has(std::string("AWS_SECRET_ACCESS_KEY=") + CloudTestBed::kSecretAccessKey));
  EXPECT_TRUE(has("AWS_DEFAULT_REGION=us-east-1"));

  // A conflicting profile is set first to check that export_environment removes it.
  setenv("AWS_PROFILE", "someone-else", 1);
  bed->export_environment();
  EXPECT_EQ(std::getenv("AWS_PROFILE"), nullptr);
  EXPECT_EQ(std::string(std::getenv("AWS_ENDPOINT_URL")), bed->endpoint());
}

}  // namespace
}  // namespace kestro::testing

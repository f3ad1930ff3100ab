// The JMESPath subset on the expressions that the paginator and waiter definitions use.
#include "kestro_core/cloud/aws/json_path.h"

#include <gtest/gtest.h>

namespace aws {
namespace {

const Json kReply = Json::parse(R"({
  "Reservations": [
    {"Instances": [{"State": {"Name": "running"}}, {"State": {"Name": "pending"}}]},
    {"Instances": [{"State": {"Name": "running"}}, {"InstanceId": "no-state"}]},
    {"Instances": []}
  ],
  "Contents": [{"Key": "a"}, {"Key": "b"}],
  "NextMarker": "",
  "IsTruncated": true,
  "PasswordData": ""
})");

TEST(JsonPathTest, EvaluatesTheExpressionsOfTheModels) {
  struct Case {
    const char* expression;
    Json expected;
  };
  const Case cases[] = {
      {"Reservations[].Instances[].State.Name", {"running", "pending", "running"}},
      {"Reservations[0].Instances[1].State.Name", "pending"},
      {"Contents[-1].Key", "b"},
      {"Contents[5].Key", nullptr},
      {"NextMarker || Contents[-1].Key", "b"},
      {"Missing.Path", nullptr},
      {"IsTruncated", true},
      {"length(Reservations[]) > `0`", true},
      {"length(Reservations[].Instances[]) == `4`", true},
      {"length(PasswordData) > `0`", false},
      {"length(Missing[]) > `0`", false},
      {"Reservations[].Instances[].InstanceId", {"no-state"}},
      {"Contents[x].Key", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_search(c.expression, kReply), c.expected) << c.expression;
  }
}

TEST(JsonPathTest, TruthFollowsJmespath) {
  for (const Json& falsy : {Json(), Json(false), Json(""), Json::array(), Json::object()}) {
    EXPECT_FALSE(json_truthy(falsy)) << falsy.dump();
  }
  for (const Json& truthy : {Json(0), Json("x"), Json({1}), Json(true)})
    EXPECT_TRUE(json_truthy(truthy)) << truthy.dump();
}

}  // namespace
}  // namespace aws

// The protocol layer on the compiled-in models: input checks, what the layer adds to a request, and
// replies that are faulty. (Wire formats are held against botocore in tests/conformance and against
// AWS's compliance cases in compliance_test.cpp.)
#include "kestro_core/cloud/aws/protocol/protocol.h"

#include <gtest/gtest.h>

#include <regex>

#include "kestro_core/cloud/aws/protocol/service_model.h"
#include "kestro_core/cloud/aws/protocol/wire_text.h"

namespace aws {
namespace {

// The result of find is dereferenced without a check, so every service named in these tests must
// be compiled in, or the test crashes instead of failing.
const ServiceModel& model(const char* service) { return *ServiceModel::find(service); }

// Returns the still-encoded value of one name=value pair in a form body. If the pair is missing it
// returns "<absent>", which compares unequal to any real token. For example, with body
// "Action=RunInstances&ClientToken=abc" and name "ClientToken", the part "Action=RunInstances" is
// skipped and "abc" comes back.
std::string body_parameter(const HttpRequest& request, const std::string& name) {
  std::string prefix = name + "=";
  std::size_t start = 0;
  while (start <= request.body.size()) {
    std::size_t end = request.body.find('&', start);
    std::string part = request.body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // rfind(prefix, 0) == 0 is a starts-with test. Matching the whole "name=" keeps a longer name
    // such as "ClientTokenX" from matching.
    if (part.rfind(prefix, 0) == 0) return part.substr(prefix.size());
    // The last part has no '&' after it, so the loop stops after checking it.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "<absent>";
}

// Each row is an input that the model refuses before any request is built. The error must be a
// client-side ParamValidation error whose message shows the path to the bad member, the value as
// given and the type the model expects.
TEST(SerializeTest, RefusesInputThatDoesNotFitTheOperation) {
  struct Row {
    const char* service;
    const char* operation;
    Json input;
    const char* problem;
  };
  // The rows cover these cases: a required member left out, an unknown member, a wrong type inside
  // a list of structures, a wrong type at the top level, a string given for a list, text that is
  // not a timestamp, a blob that is not base64, a map value of the wrong type, and text that is
  // not UTF-8. In the UTF-8 row, the message quotes a byte sequence different from the input, so
  // the bad byte is not echoed as it came.
  const Row rows[] = {
      {"ec2", "StopInstances", Json::object(), "Missing required parameter in input: \"InstanceIds\""},
      {"ec2",
       "StopInstances",
       {{"InstanceIds", {"i-1"}}, {"Forced", true}},
       "Unknown parameter in input: \"Forced\""},
      {"ec2",
       "DescribeInstances",
       {{"Filters", {{{"Name", 5}}}}},
       "Filters[0].Name, value: 5, valid types: UTF-8 text"},
      {"ec2", "DescribeInstances", {{"MaxResults", "10"}}, "MaxResults, value: \"10\", valid types: integer"},
      {"ec2", "StopInstances", {{"InstanceIds", "i-1"}}, "InstanceIds, value: \"i-1\", valid types: list"},
      {"ec2", "DescribeSpotPriceHistory", {{"StartTime", "last week"}}, "StartTime"},
      {"lambda", "Invoke", {{"FunctionName", "f"}, {"Payload", "{not base64}"}}, "Payload"},
      {"logs", "CreateLogGroup", {{"logGroupName", "g"}, {"tags", {{"k", 1}}}}, "tags.k"},
      {"s3", "PutObject", {{"Bucket", "b"}}, "Missing required parameter in input: \"Key\""},
      {"iam",
       "GetRole",
       {{"RoleName", "r\xff"}},
       "RoleName, value: \"r\xef\xbf\xbd\", valid types: UTF-8 text"},
  };
  // All rows must fail the same way. Only the message fragment differs from row to row.
  for (const Row& row : rows) {
    auto request = serialize_request(model(row.service), row.operation, row.input);
    ASSERT_FALSE(request.ok()) << row.operation << " " << row.input.dump();
    EXPECT_EQ(request.error().kind, ErrorKind::kClient);
    EXPECT_EQ(request.error().code, "ParamValidation");
    EXPECT_NE(request.error().message.find(row.problem), std::string::npos) << request.error().message;
  }
  // An operation that the compiled-in model leaves out gets its own error code, separate from
  // parameter problems.
  auto unknown = serialize_request(model("ec2"), "CreateNatGateway", Json::object());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().code, "UnknownOperation");
  // The input must be a JSON object even when the operation takes no parameters. An array fails as
  // ParamValidation.
  auto not_object = serialize_request(model("sts"), "GetCallerIdentity", Json::array());
  ASSERT_FALSE(not_object.ok());
  EXPECT_EQ(not_object.error().code, "ParamValidation");
}

TEST(SerializeTest, NullMembersAreNotSent) {
  auto request =
      serialize_request(model("ec2"), "DescribeInstances", {{"NextToken", nullptr}, {"MaxResults", 5}});
  ASSERT_TRUE(request.ok()) << request.error().to_string();
  // A member set to null is treated as absent, so NextToken sends nothing. The query body starts
  // with Action and Version, followed by the given members.
  EXPECT_EQ(request.value().body, "Action=DescribeInstances&Version=2016-11-15&MaxResults=5");
}

TEST(SerializeTest, FillsIdempotencyTokensTheInputLeavesOut) {
  // Matches version-4 UUID text: the third group starts with 4 and the fourth with 8, 9, a or b.
  const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  Json run = {{"ImageId", "ami-1"}, {"MinCount", 1}, {"MaxCount", 1}};
  auto first = serialize_request(model("ec2"), "RunInstances", run);
  auto second = serialize_request(model("ec2"), "RunInstances", run);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE(std::regex_match(body_parameter(first.value(), "ClientToken"), uuid4)) << first.value().body;
  // Two calls with the same input must get different tokens. This shows the token is drawn fresh
  // on each call, not derived from the input.
  EXPECT_NE(body_parameter(first.value(), "ClientToken"), body_parameter(second.value(), "ClientToken"));

  // A token given in the input is sent unchanged; no fill replaces it.
  run["ClientToken"] = "mine";
  EXPECT_EQ(body_parameter(serialize_request(model("ec2"), "RunInstances", run).value(), "ClientToken"),
            "mine");

  // CreationToken is required by the model: the fill satisfies it, as in every AWS SDK.
  SerializeOptions options;
  // This option swaps in a fixed generator, so the filled value can be compared exactly.
  options.idempotency_token = [] { return std::string("fixed-token"); };
  auto efs =
      serialize_request(model("efs"), "CreateFileSystem", {{"PerformanceMode", "generalPurpose"}}, options);
  ASSERT_TRUE(efs.ok()) << efs.error().to_string();
  // EFS uses rest-json, so the filled token is a member of the JSON body rather than a form
  // parameter.
  EXPECT_EQ(Json::parse(efs.value().body)["CreationToken"], "fixed-token");
}

// PutBucketTagging requires a checksum. The Content-MD5 header must therefore be present and must
// equal content_md5 of the body actually sent, not of the input.
TEST(SerializeTest, AddsContentMd5WhereTheOperationRequiresAChecksum) {
  Json tagging = {{"Bucket", "b"}, {"Tagging", {{"TagSet", {{{"Key", "k"}, {"Value", "v"}}}}}}};
  auto tagged = serialize_request(model("s3"), "PutBucketTagging", tagging);
  ASSERT_TRUE(tagged.ok());
  const std::string* md5 = protocol_detail::header_named(tagged.value().headers, "Content-MD5");
  ASSERT_NE(md5, nullptr);
  EXPECT_EQ(*md5, protocol_detail::content_md5(tagged.value().body));
  EXPECT_EQ(*protocol_detail::header_named(tagged.value().headers, "Content-Type"), "application/xml");

  // PutObject sends no checksum header. Its Body member is given as base64 text, and the request
  // body holds the decoded bytes, as the expected value shows.
  auto put = serialize_request(model("s3"), "PutObject", {{"Bucket", "b"}, {"Key", "k"}, {"Body", "aGk="}});
  ASSERT_TRUE(put.ok());
  EXPECT_EQ(protocol_detail::header_named(put.value().headers, "Content-MD5"), nullptr);
  EXPECT_EQ(put.value().body, "hi");  // the blob goes out as its bytes
}

// Builds an HttpResponse for the parse tests. Headers default to none, which makes every header
// lookup miss.
HttpResponse reply(int status, std::string body, HeaderList headers = {}) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers = std::move(headers);
  return response;
}

// Each row is a reply that cannot become a result. A body problem on a 200 reply becomes kParse
// with the code ResponseParseError and a message naming the member path. An error status keeps the
// service's own code when the body gives one. Otherwise the code is the status number, and the
// message is the reason phrase or the raw body.
TEST(ParseTest, FaultyRepliesBecomeErrorValues) {
  struct Row {
    const char* what;
    const char* service;
    const char* operation;
    HttpResponse response;
    ErrorKind kind;
    const char* code;
    const char* message_part;
  };
  // An unreadable ec2 error body is a parse error with the status as its code. S3 and JSON
  // services in the same case fall back to a service error.
  const Row rows[] = {
      {"XML cut short", "ec2", "DescribeInstances",
       reply(200, "<DescribeInstancesResponse><reservationSet><item>"), ErrorKind::kParse,
       "ResponseParseError", "unreadable ec2 reply"},
      {"JSON cut short", "logs", "DescribeLogGroups", reply(200, "{\"logGroups\": [{\"logGroupName\": "),
       ErrorKind::kParse, "ResponseParseError", "body is not JSON"},
      {"number that is none", "ec2", "DescribeInstances",
       reply(200,
             "<R><reservationSet><item><instancesSet><item><amiLaunchIndex>x</amiLaunchIndex>"
             "</item></instancesSet></item></reservationSet></R>"),
       ErrorKind::kParse, "ResponseParseError", "Reservations[0].Instances[0].AmiLaunchIndex"},
      {"JSON of the wrong shape", "account", "ListRegions", reply(200, "{\"Regions\": {\"a\": 1}}"),
       ErrorKind::kParse, "ResponseParseError", "Regions"},
      {"text that is not UTF-8", "sts", "GetCallerIdentity",
       reply(200, "<R><GetCallerIdentityResult><Arn>\xff\xfe</Arn></GetCallerIdentityResult></R>"),
       ErrorKind::kParse, "ResponseParseError", "Arn"},
      {"5xx without body", "ec2", "RunInstances", reply(503, ""), ErrorKind::kService, "503",
       "Service Unavailable"},
      {"proxy HTML page", "lambda", "Invoke", reply(502, "<html><body>Bad Gateway</body></html>"),
       ErrorKind::kService, "502", "Bad Gateway"},
      {"ec2 error that is not XML", "ec2", "RunInstances", reply(500, "oops"), ErrorKind::kParse, "500",
       "unreadable error reply"},
      {"S3 error without body", "s3", "HeadBucket", reply(404, ""), ErrorKind::kService, "404", "Not Found"},
      {"S3 error that is not XML", "s3", "GetObject", reply(500, "oops"), ErrorKind::kService, "500",
       "Internal Server Error"},
      {"JSON error that is not JSON", "logs", "CreateLogGroup", reply(400, "Bad things"), ErrorKind::kService,
       "400", "Bad things"},
      {"throttling", "sts", "GetCallerIdentity",
       reply(400,
             "<ErrorResponse><Error><Code>Throttling</Code><Message>Rate exceeded</Message></Error>"
             "<RequestId>rid-1</RequestId></ErrorResponse>"),
       ErrorKind::kService, "Throttling", "Rate exceeded"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto parsed = parse_response(model(row.service), row.operation, row.response);
    // The dump runs only if the assertion fails, meaning the parse unexpectedly succeeded, so
    // value() is valid at that point.
    ASSERT_FALSE(parsed.ok()) << parsed.value().dump();
    const AwsError& error = parsed.error();
    EXPECT_EQ(error.kind, row.kind);
    EXPECT_EQ(error.code, row.code);
    // http_status is copied from the reply in every row, parse failures included.
    EXPECT_EQ(error.http_status, row.response.status);
    EXPECT_NE(error.message.find(row.message_part), std::string::npos) << error.message;
  }
}

// For ec2, the request id is read from the RequestID element of the error body. For the JSON and
// S3 replies, it is read from a response header.
TEST(ParseTest, RequestIdsComeFromBodyOrHeaders) {
  auto ec2 = parse_response(model("ec2"), "DescribeVpcs",
                            reply(400,
                                  "<Response><Errors><Error><Code>InvalidVpcID.NotFound</Code><Message>m"
                                  "</Message></Error></Errors><RequestID>ec2-rid</RequestID></Response>"));
  EXPECT_EQ(ec2.error().request_id, "ec2-rid");
  auto logs = parse_response(
      model("logs"), "DeleteLogGroup",
      reply(400, "{\"__type\": \"ResourceNotFoundException\"}", {{"X-Amzn-RequestId", "l-rid"}}));
  // A JSON error takes its code from __type even when the body has no message.
  EXPECT_EQ(logs.error().code, "ResourceNotFoundException");
  EXPECT_EQ(logs.error().request_id, "l-rid");
  auto s3 = parse_response(model("s3"), "HeadBucket", reply(403, "", {{"x-amz-request-id", "s3-rid"}}));
  // A bodyless HEAD reply carries only its status, so the status number becomes the code.
  EXPECT_EQ(s3.error().code, "403");
  EXPECT_EQ(s3.error().request_id, "s3-rid");
}

TEST(ParseTest, ListsKeepTheirShapeAndEmptyRepliesAreEmptyResults) {
  auto one = parse_response(model("ec2"), "DescribeAvailabilityZones",
                            reply(200,
                                  "<R><availabilityZoneInfo><item><zoneName>eu-west-1a</zoneName></item>"
                                  "</availabilityZoneInfo></R>"));
  ASSERT_TRUE(one.ok());
  // A single item element still yields a one-element array, because the model decides what is a
  // list. Wire names such as zoneName are mapped to the model's member names.
  EXPECT_EQ(one.value(), Json::parse(R"({"AvailabilityZones": [{"ZoneName": "eu-west-1a"}]})"));
  auto none =
      parse_response(model("ec2"), "DescribeAvailabilityZones", reply(200, "<R><availabilityZoneInfo/></R>"));
  // An empty wrapper element gives an empty array; the member is not left out.
  EXPECT_EQ(none.value(), Json::parse(R"({"AvailabilityZones": []})"));
  auto nothing = parse_response(model("ec2"), "DeleteVpc", reply(200, ""));
  // An empty 200 or 204 body gives an empty object, not a parse error.
  EXPECT_EQ(nothing.value(), Json::object());
  auto no_body = parse_response(model("efs"), "DeleteFileSystem", reply(204, ""));
  EXPECT_EQ(no_body.value(), Json::object());
  auto status_only = parse_response(model("lambda"), "DeleteFunction", reply(204, ""));
  // This Lambda output holds a member filled from the HTTP status, so the result is not empty even
  // when there is no body.
  EXPECT_EQ(status_only.value(), Json::parse(R"({"StatusCode": 204})"));
}

TEST(ParseTest, MembersTheModelDoesNotKnowAreSkipped) {
  // Services add members over time; a reply from a newer service version must still read.
  auto json = parse_response(model("account"), "ListRegions",
                             reply(200, R"({"Future": {"a": [1, {"b": null}], "c": "\u00e9"},
                                          "Regions": [{"RegionName": "eu-west-1", "New": [true]}],
                                          "NextToken": "t"})"));
  ASSERT_TRUE(json.ok()) << json.error().to_string();
  // Unknown members are dropped at every depth: both the top-level Future object and the New
  // member inside a list item are gone. Known members next to them remain.
  EXPECT_EQ(json.value(), Json::parse(R"({"NextToken": "t", "Regions": [{"RegionName": "eu-west-1"}]})"));
  auto xml = parse_response(model("sts"), "GetCallerIdentity",
                            reply(200,
                                  "<R><GetCallerIdentityResult><Future><x>1</x></Future>"
                                  "<Account>123456789012</Account></GetCallerIdentityResult></R>"));
  ASSERT_TRUE(xml.ok()) << xml.error().to_string();
  // Unknown XML elements are skipped together with their children. Account stays a string even
  // though its text is all digits.
  EXPECT_EQ(xml.value(), Json::parse(R"({"Account": "123456789012"})"));
}

}  // namespace
}  // namespace aws

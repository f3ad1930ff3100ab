/*
 * Checks the service models compiled into the program: the metadata of each service, which
 * operations, paginators and waiters are kept, how from_json refuses malformed documents, and that
 * copies of a model keep pointing into one shared document. find returns null for a service that
 * is not compiled in. For a compiled-in service, repeated calls return the same pointer.
 */
#include "kestro_core/cloud/aws/protocol/service_model.h"

#include <gtest/gtest.h>

namespace aws {
namespace {

TEST(ServiceModelTest, CompiledInModelsCarryTheirMetadata) {
  struct Row {
    const char* service;
    const char* protocol;
    const char* signing_name;
    const char* endpoint_prefix;
    const char* target_prefix;
    const char* global_endpoint;
  };
  // An empty string in a row means the model gives no value for that field. Only the json-protocol
  // services have a target prefix, and only s3, iam and sts have a global endpoint.
  const Row rows[] = {
      {"ec2", "ec2", "ec2", "ec2", "", ""},
      {"s3", "rest-xml", "s3", "s3", "", "s3.amazonaws.com"},
      {"iam", "query", "iam", "iam", "", "iam.amazonaws.com"},
      {"sts", "query", "sts", "sts", "", "sts.amazonaws.com"},
      {"elbv2", "query", "elasticloadbalancing", "elasticloadbalancing", "", ""},
      {"logs", "json", "logs", "logs", "Logs_20140328", ""},
      {"pricing", "json", "pricing", "api.pricing", "AWSPriceListService", ""},
      {"efs", "rest-json", "elasticfilesystem", "elasticfilesystem", "", ""},
      {"lambda", "rest-json", "lambda", "lambda", "", ""},
      {"scheduler", "rest-json", "scheduler", "scheduler", "", ""},
      {"account", "rest-json", "account", "account", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.service);
    const ServiceModel* model = ServiceModel::find(row.service);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->protocol(), row.protocol);
    EXPECT_EQ(model->signing_name(), row.signing_name);
    EXPECT_EQ(model->endpoint_prefix(), row.endpoint_prefix);
    EXPECT_EQ(model->target_prefix(), row.target_prefix);
    EXPECT_EQ(model->global_endpoint(), row.global_endpoint);
    // The API version and service id are not pinned, only required to be non-empty.
    EXPECT_FALSE(model->api_version().empty());
    EXPECT_FALSE(model->service_id().empty());
  }
  EXPECT_EQ(ServiceModel::find("logs")->json_version(), "1.1");
  EXPECT_EQ(ServiceModel::find("dynamodb"), nullptr);
  // The two calls must return the same pointer, so find does not build a fresh model on each call.
  EXPECT_EQ(ServiceModel::find("ec2"), ServiceModel::find("ec2"));  // parsed once, then shared
}

TEST(ServiceModelTest, KeepsTheOperationsPaginatorsAndWaitersTheSystemUses) {
  const ServiceModel& ec2 = *ServiceModel::find("ec2");
  for (const char* name : {"DescribeInstances", "RunInstances", "GetInstanceTypesFromInstanceRequirements",
                           "DescribeCapacityBlockOfferings", "PurchaseCapacityBlockExtension",
                           "DescribeCapacityReservations", "DescribeSpotPriceHistory"}) {
    EXPECT_TRUE(ec2.has_operation(name)) << name;
  }
  EXPECT_FALSE(ec2.has_operation("CreateNatGateway"));  // trimmed: not called by the system

  // A paginator is the raw Json entry, read by key. An operation that does not page returns null.
  const Json* pages = ec2.paginator("DescribeInstances");
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ((*pages)["result_key"], "Reservations");
  EXPECT_EQ((*pages)["input_token"], "NextToken");
  EXPECT_EQ(ec2.paginator("RunInstances"), nullptr);

  struct WaiterRow {
    const char* service;
    const char* waiter;
    const char* operation;
  };
  // Each waiter names the operation it polls, and that operation must also be kept in the model,
  // or the waiter would have nothing to call.
  for (const auto& row : {WaiterRow{"ec2", "InstanceRunning", "DescribeInstances"},
                          WaiterRow{"ec2", "InstanceStopped", "DescribeInstances"},
                          WaiterRow{"ec2", "InstanceTerminated", "DescribeInstances"},
                          WaiterRow{"iam", "RoleExists", "GetRole"},
                          WaiterRow{"iam", "InstanceProfileExists", "GetInstanceProfile"},
                          WaiterRow{"elbv2", "LoadBalancerAvailable", "DescribeLoadBalancers"}}) {
    const ServiceModel& model = *ServiceModel::find(row.service);
    const Json* waiter = model.waiter(row.waiter);
    ASSERT_NE(waiter, nullptr) << row.waiter;
    EXPECT_EQ((*waiter)["operation"], row.operation);
    EXPECT_TRUE(model.has_operation(row.operation));
    EXPECT_TRUE((*waiter)["acceptors"].is_array());
  }
  // Waiters that the model does not keep come back as null, just like operations.
  EXPECT_EQ(ServiceModel::find("iam")->waiter("UserExists"), nullptr);
}

// from_json checks the whole document before returning. A missing metadata or operations member,
// an unknown protocol, a shape referring to an undefined shape, or a waiters member that is not an
// object all fail as kClient errors.
TEST(ServiceModelTest, FromJsonRefusesBrokenDocuments) {
  const Json shapes = {{"In", {{"type", "structure"}, {"members", {{"A", {{"shape", "Missing"}}}}}}}};
  struct Row {
    const char* what;
    Json document;
  };
  const Row rows[] = {
      {"not an object", Json::array()},
      {"no metadata", {{"operations", Json::object()}}},
      {"no operations", {{"metadata", {{"protocol", "json"}}}}},
      {"unknown protocol",
       {{"metadata", {{"protocol", "smithy-rpc-v2-cbor"}}}, {"operations", Json::object()}}},
      {"dangling shape",
       {{"metadata", {{"protocol", "json"}}}, {"operations", Json::object()}, {"shapes", shapes}}},
      {"waiters not an object",
       {{"metadata", {{"protocol", "json"}}}, {"operations", Json::object()}, {"waiters", Json::array()}}},
  };
  for (const Row& row : rows) {
    auto model = ServiceModel::from_json(row.document);
    ASSERT_FALSE(model.ok()) << row.what;
    EXPECT_EQ(model.error().kind, ErrorKind::kClient) << row.what;
  }
}

TEST(ServiceModelTest, CopiesShareTheDocument) {
  Json document = {{"metadata", {{"protocol", "query"}, {"apiVersion", "2020-01-01"}}},
                   {"operations", {{"Op", {{"name", "Op"}}}}}};
  auto built = ServiceModel::from_json(document);
  ASSERT_TRUE(built.ok());
  const Json* op = built.value().operation("Op");
  ServiceModel copy = built.value();
  // Reassigning built destroys the model it held. The copy's operation pointer must still match
  // the one taken before, so the parsed document lives as long as any copy does.
  built = ServiceModel::from_json(Json::object());  // the original goes away
  EXPECT_EQ(copy.operation("Op"), op);
  EXPECT_EQ(copy.signing_name(), "");  // neither signingName nor endpointPrefix
  // operation_names lists the names under operations; here there is exactly one.
  EXPECT_EQ(copy.operation_names(), std::vector<std::string>{"Op"});
}

}  // namespace
}  // namespace aws

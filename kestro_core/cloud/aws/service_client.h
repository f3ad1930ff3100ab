// A client of one AWS service in one region: an operation's input document goes through the protocol
// layer into an HTTP request, is signed and sent (with retries), and the reply comes back as the
// operation's output document or as an error value. Documents use the API model's member names.
//
//   auto ec2 = session.client("ec2", "us-west-2");
//   auto reply = ec2.value().call("DescribeInstances", {{"InstanceIds", {"i-0abc"}}});
//
// Clients are cheap to copy and are made from a Session (session.h), which owns what they share:
// credentials, transport and retry quota. Not meant for concurrent use from several threads.
#pragma once

#include <memory>
#include <string>

#include "kestro_core/cloud/aws/endpoints.h"
#include "kestro_core/cloud/aws/request_sender.h"

namespace aws {

class ServiceModel;

class ServiceClient {
 public:
  ServiceClient(const ServiceModel& model, std::string service_name, std::string region, Endpoint endpoint,
                std::shared_ptr<RequestSender> sender);

  // The operation's output. Failure: kClient when the input does not fit the operation (nothing is
  // sent) or the model has no such operation; kService with the service's code, message, HTTP status
  // and request id; kTransport when no reply came; kParse when a 2xx reply could not be read. The
  // error's `attempts` tells how many attempts were made.
  Outcome<Json> call(const std::string& operation, const Json& input = Json::object()) const;

  // The same, with the attempt count, HTTP status and request id of a success.
  Outcome<Response> invoke(const std::string& operation, const Json& input = Json::object()) const;

  const ServiceModel& model() const { return *model_; }
  const std::string& service_name() const { return service_name_; }
  const std::string& region() const { return region_; }
  const Endpoint& endpoint() const { return endpoint_; }

 private:
  const ServiceModel* model_;
  std::string service_name_;
  std::string region_;
  Endpoint endpoint_;
  std::shared_ptr<RequestSender> sender_;
};

}  // namespace aws

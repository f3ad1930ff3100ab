// Form parameters of the ec2 and query protocols: "Action", "Version", then the input flattened into
// dotted names ("Filter.1.Name", "Subnets.member.1", "Attributes.entry.1.key").
// The two protocols differ in their list rules: query writes "Name.member.N" (or the member's
// locationName) and sends an empty list as "Name=", ec2 writes "Name.N" and leaves empty lists out;
// ec2 names members by queryName, else by locationName with its first letter upper-cased.
// Internal to the protocol layer. Pure functions; thread-safe.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kestro_core/cloud/aws/protocol/shape_ref.h"

namespace aws::protocol_detail {

using FormParams = std::vector<std::pair<std::string, std::string>>;

// The parameters in input order (which is the order the body keeps). `input_shape` may be invalid
// (an operation without input). The input must have passed check_input.
FormParams query_parameters(const ServiceModel& model, const std::string& operation,
                            const ShapeRef& input_shape, const Json& input);

// "Action=X&Version=Y&..." with names and values percent-encoded.
std::string form_encode(const FormParams& params);

}  // namespace aws::protocol_detail

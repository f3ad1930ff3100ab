// The instance-role permission test: does the role of the EC2 instance this runs on carry what stack
// management needs? Only the role's managed policies are read (inline policies are not), and policy
// statements are compared as exact text: "ec2:*" is met only by "ec2:*" itself, a lone "*" action
// meets nothing, a single-text Action never meets a list requirement, and a Resource list never
// matches "*". Extra actions and statements do not matter.
// Thread-safe except for the printing of failures.
#pragma once

#include <optional>

#include "kestro_core/command/json_text.h"

namespace kestro {

// The three required statements, in the form of IAM policy JSON.
const Json& REQUIRED_POLICY_STATEMENT_EASY();
const Json& REQUIRED_POLICY_STATEMENTS_BASIC();
const Json& REQUIRED_POLICY_STATEMENTS_PASSROLE();

// True when the statements hold the full grant, or both the basic and the pass-role grant. Statements
// that lack a field, or are not objects, simply match nothing.
bool role_statements_pass(const Json& statements);

// Reads the role name and region from the metadata service, then every managed policy's default
// version through IAM (default credentials, that region), and applies role_statements_pass.
// Absent when the metadata gives no role or no region; false when the statements fail the test or an
// IAM call fails (which prints "Failed to get managed policies of {role_name}. Error: {error}").
std::optional<bool> check_ec2_assume_role();

}  // namespace kestro

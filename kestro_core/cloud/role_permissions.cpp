#include "kestro_core/cloud/role_permissions.h"

#include <algorithm>

#include "kestro_core/cloud/aws/iam.h"
#include "kestro_core/cloud/aws/session.h"
#include "kestro_core/cloud/ec2_metadata.h"
#include "kestro_core/command/output.h"

namespace kestro {
namespace {

Json allow_all(Json actions) {
  return {{"Effect", "Allow"}, {"Resource", "*"}, {"Action", std::move(actions)}};
}

bool is_allow_on_everything(const Json& statement) {
  return statement.is_object() && statement.value("Effect", Json()) == "Allow" &&
         statement.value("Resource", Json()) == "*";
}

// An Action list that holds every action of `required`.
bool holds_actions(const Json& statement, const Json& required) {
  const Json actions = statement.value("Action", Json());
  if (!actions.is_array()) return false;
  return std::all_of(required.begin(), required.end(), [&](const Json& action) {
    return std::find(actions.begin(), actions.end(), action) != actions.end();
  });
}

bool grants(const Json& statements, const Json& required) {
  return std::any_of(statements.begin(), statements.end(), [&](const Json& statement) {
    return is_allow_on_everything(statement) && holds_actions(statement, required["Action"]);
  });
}

bool grants_pass_role(const Json& statements) {
  const Json& required = REQUIRED_POLICY_STATEMENTS_PASSROLE();
  const Json& services = required["Condition"]["StringEquals"]["iam:PassedToService"];
  return std::any_of(statements.begin(), statements.end(), [&](const Json& statement) {
    if (!is_allow_on_everything(statement) || statement.value("Action", Json()) != "iam:PassRole")
      return false;
    const Json condition = statement.value("Condition", Json());
    if (!condition.is_object() || !condition.contains("StringEquals") ||
        !condition["StringEquals"].is_object())
      return false;
    const Json passed = condition["StringEquals"].value("iam:PassedToService", Json());
    return passed.is_array() && std::all_of(services.begin(), services.end(), [&](const Json& service) {
             return std::find(passed.begin(), passed.end(), service) != passed.end();
           });
  });
}

std::string first_line(std::string text) {
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The Statement lists of every managed policy of the role, joined in policy order.
std::optional<Json> managed_policy_statements(const aws::ServiceClient& iam, const std::string& role_name) {
  auto failed = [&](const aws::AwsError& error) -> std::optional<Json> {
    print_line("Failed to get managed policies of " + role_name + ". Error: " + error.to_string());
    return std::nullopt;
  };
  auto attached = aws::iam::list_attached_role_policies(iam, role_name);
  if (!attached.ok()) return failed(attached.error());
  Json statements = Json::array();
  for (const auto& policy : attached.value()) {
    auto details = aws::iam::get_policy(iam, policy.policy_arn);
    if (!details.ok()) return failed(details.error());
    auto version = aws::iam::get_policy_version(iam, policy.policy_arn, details.value().default_version_id);
    if (!version.ok()) return failed(version.error());
    Json found = version.value().document.value("Statement", Json::array());
    // A lone statement object counts as a list of one.
    if (found.is_object()) found = Json::array({found});
    if (found.is_array()) {
      for (Json& statement : found) statements.push_back(std::move(statement));
    }
  }
  return statements;
}

}  // namespace

const Json& REQUIRED_POLICY_STATEMENT_EASY() {
  static const Json kStatement =
      allow_all({"ec2:*", "s3:*", "logs:*", "events:*", "scheduler:*", "lambda:*", "iam:*"});
  return kStatement;
}

const Json& REQUIRED_POLICY_STATEMENTS_BASIC() {
  static const Json kStatement = allow_all({"ec2:*",
                                            "s3:*",
                                            "logs:*",
                                            "events:*",
                                            "scheduler:*",
                                            "lambda:*",
                                            "account:ListRegions",
                                            "pricing:GetProducts",
                                            "iam:CreatePolicy",
                                            "iam:CreateRole",
                                            "iam:AttachRolePolicy",
                                            "iam:GetRole",
                                            "iam:TagPolicy",
                                            "iam:TagRole",
                                            "iam:CreateInstanceProfile",
                                            "iam:AddRoleToInstanceProfile",
                                            "iam:ListRoles",
                                            "iam:ListAttachedRolePolicies",
                                            "iam:DetachRolePolicy",
                                            "iam:ListRolePolicies",
                                            "iam:DeleteRolePolicy",
                                            "iam:ListInstanceProfilesForRole",
                                            "iam:RemoveRoleFromInstanceProfile",
                                            "iam:DeleteInstanceProfile",
                                            "iam:DeleteRole",
                                            "iam:GetPolicy",
                                            "iam:GetPolicyVersion",
                                            "iam:ListPolicies",
                                            "iam:ListEntitiesForPolicy",
                                            "iam:DetachUserPolicy",
                                            "iam:DetachGroupPolicy",
                                            "iam:ListPolicyVersions",
                                            "iam:DeletePolicyVersion",
                                            "iam:DeletePolicy",
                                            "iam:TagInstanceProfile"});
  return kStatement;
}

const Json& REQUIRED_POLICY_STATEMENTS_PASSROLE() {
  static const Json kStatement = {{"Effect", "Allow"},
                                  {"Action", "iam:PassRole"},
                                  {"Resource", "*"},
                                  {"Condition",
                                   {{"StringEquals",
                                     {{"iam:PassedToService",
                                       {"lambda.amazonaws.com", "scheduler.amazonaws.com",
                                        "events.amazonaws.com", "ec2.amazonaws.com"}}}}}}};
  return kStatement;
}

bool role_statements_pass(const Json& statements) {
  if (!statements.is_array()) return false;
  if (grants(statements, REQUIRED_POLICY_STATEMENT_EASY())) return true;
  return grants(statements, REQUIRED_POLICY_STATEMENTS_BASIC()) && grants_pass_role(statements);
}

std::optional<bool> check_ec2_assume_role() {
  auto role = get_ec2_metadata("iam/security-credentials/");
  auto region = get_ec2_metadata("placement/region");
  if (!role || !region || first_line(*role).empty()) return std::nullopt;
  const std::string role_name = first_line(*role);
  aws::SessionOptions options;
  options.region = first_line(*region);
  aws::Session session = aws::Session::with_default_credentials(options);
  auto iam = session.client("iam", options.region);
  if (!iam.ok()) {
    print_line("Failed to get managed policies of " + role_name + ". Error: " + iam.error().to_string());
    return false;
  }
  auto statements = managed_policy_statements(iam.value(), role_name);
  return statements && role_statements_pass(*statements);
}

}  // namespace kestro

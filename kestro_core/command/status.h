// The result record every command ends with, the status alias table, and `core_exit`, the one place
// that builds a record (and so the one place that releases a command's key lock).
#pragma once

#include <map>
#include <string>

#include "kestro_core/command/json_text.h"

namespace kestro {

// Alias -> code. Codes group aliases by command; 127 is reserved for error.invalid_status.
const std::map<std::string, int>& STATUS_ALIAS_CODE();

struct ResultRecord {
  std::string status_alias = "succeeded";
  int status_code = 0;
  Json output_msg = "";  // text, or an object for `create`
  std::string error_msg;
  std::string warn_msg;
};

// The record as a JSON object, fields in their fixed order.
Json to_json(const ResultRecord& record);

struct CoreExitArgs {
  std::string status_alias = "succeeded";
  Json output_msg = "";
  std::string error_msg;
  std::string locked_key;
  std::string op_id;
};

// Releases the key lock first when both `locked_key` and `op_id` are set (a failed release becomes the
// printed `warn_msg` and never changes the status), then builds the record. An alias missing from
// STATUS_ALIAS_CODE gives error.invalid_status (127) and drops the caller's output and error.
ResultRecord core_exit(CoreExitArgs args = {});

}  // namespace kestro

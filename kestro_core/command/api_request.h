// Conversion of an API request object into the argument vector, and the four base64 operations that
// carry files and documents as option values. Pure apart from the file reads; thread-safe.
#pragma once

#include <string>
#include <variant>

#include "kestro_core/command/commands.h"
#include "kestro_core/command/json_text.h"
#include "kestro_core/command/result.h"
#include "kestro_core/command/status.h"

namespace kestro {

// Success: the vector ("kestro-core", command, options...). Failure: the full result record with
// api.args.invalid_type (not an object, or a value that is an array or an object), api.args.no_command
// or api.args.invalid_command. Values: true -> a flag; false and null -> the key is left out; text ->
// as it stands; numbers -> their decimal text.
struct ApiConversion {
  bool ok = false;
  ArgList args;         // on success
  ResultRecord record;  // on failure
};
ApiConversion request_dict_to_args(const Json& request);

// The reduced success record of a conversion: status_alias, status_code and output_msg (the vector).
Json conversion_success_json(const ArgList& args);

// (true, base64 of the file's single-line JSON) or (false, "[x] Failed to load file: ...").
Result<std::string> json_file_to_base64(const std::string& path);
// (true, base64 of the file's bytes) or (false, "[x] Failed to load file: ...").
Result<std::string> text_file_to_base64(const std::string& path);
// (true, any JSON value) or (false, "[x] Failed to decode the encoded data. Error: ...").
Result<Json> base64_to_json_data(const std::string& text);
// (true, UTF-8 text) or (false, "[x] Failed to decode the encoded data. Error: ...").
Result<std::string> base64_to_text_data(const std::string& text);

}  // namespace kestro

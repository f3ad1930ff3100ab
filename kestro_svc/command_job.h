// What the command endpoint does with a request, apart from HTTP and processes: validating the body,
// and the job a worker process runs (drop the client-side file keys, convert, run the dispatcher).
// Thread-safe except run_command_job, which runs the single-threaded core and prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestro_core/command/api_request.h"
#include "kestro_core/command/json_text.h"
#include "kestro_core/command/result.h"

namespace kestro::svc {

// Request keys removed before conversion: they name files on the client's side.
const std::vector<std::string>& KEYS_TO_SKIP();

// Parses the body of POST /kestro-core. Success: the object under `data` (the API request). Failure:
// the description of what is wrong (not JSON, not an object, `data` missing or not an object), for a
// 422 reply.
Result<Json> validate_command_body(std::string_view body);

// Removes the KEYS_TO_SKIP from `request` and converts the rest into the argument vector
// (request_dict_to_args): the vector, or the conversion's failure record.
ApiConversion convert_command_request(Json request);

// Runs one API request to its reply: the conversion's failure record when conversion fails, else the
// result record of kestro_core_api. Prints what the core prints. Unexpected errors of the core escape
// as exceptions: the worker turns them into the processing-failure reply.
Json run_command_job(Json request);

// The JSON string that answers a command whose worker failed: "[x] Processing failed. Error: {error}".
Json processing_failure_reply(std::string_view error);

}  // namespace kestro::svc

// The dispatcher: runs one command from its argument vector to its result record. The only entry into
// the core, called in process by kestro-cmd and in a worker process by kestro-svc. Single-threaded; one
// command per call. Prints progress and every failure message to standard output before returning.
#pragma once

#include "kestro_core/command/commands.h"
#include "kestro_core/command/json_text.h"
#include "kestro_core/command/status.h"

namespace kestro {

// Runs the command in `arg_list` (element 0 the program name, element 1 the command word).
ResultRecord kestro_core_api(const ArgList& arg_list);

// The same for a vector held as JSON (callers that receive it from outside): null gives args.none, a
// value that is not a list args.invalid_type, a non-text element args.invalid_arg_type.
ResultRecord kestro_core_api(const Json& arg_list);

}  // namespace kestro

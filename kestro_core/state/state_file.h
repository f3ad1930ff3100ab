// Reading and replacing one state file safely.
//
// Writers serialise on an exclusive flock of "<file>.lock" (created 0600 beside the file) for the
// whole read-modify-write, and replace the file by a temporary in the same directory that is written,
// fsync'ed and renamed over it, so a reader sees either the old or the new content, never a mix, and a
// failed write leaves the old file as it was. Safe across processes; not meant to be shared between
// threads of one process.
#pragma once

#include <functional>
#include <string>

#include "kestro_core/command/json_text.h"
#include "kestro_core/command/result.h"

namespace kestro {

enum class ReadStatus { kOk, kMissing, kError };

struct StateRead {
  ReadStatus status = ReadStatus::kError;
  Json content;       // kOk: the parsed document (any JSON value; callers check the type)
  std::string error;  // kMissing / kError: what went wrong, naming the path
};

// Reads and parses the whole file.
StateRead read_state_file(const std::string& path);

// Writes `content` (indented by two, non-ASCII escaped) to `path` atomically with mode 0600.
// Failure: the system's explanation, naming the path.
Status write_state_file(const std::string& path, const Json& content);

// Under the file's lock: reads the file, lets `edit` change the document, and writes it back.
// `edit` receives the read (status kMissing when there is no file) and the document to write; it
// returns failure to abort without writing (its message is returned), or success to write.
// A read error (kError) is passed to `edit` too, so that each caller words its own failure.
using StateEdit = std::function<Status(const StateRead& read, Json& next)>;
Status update_state_file(const std::string& path, const StateEdit& edit);

}  // namespace kestro

// The local state directory, the stack registries and the key locks.
//
// Every file is one JSON object (indented by two, non-ASCII escaped). Every read-modify-write holds an
// exclusive flock on "<file>.lock" and replaces the file atomically (temporary, fsync, rename), so
// concurrent commands never lose each other's changes and a crash never leaves half a file.
// Functions may be called from several processes at once; within one process, from one thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestro_core/command/datetime.h"
#include "kestro_core/command/json_text.h"
#include "kestro_core/command/result.h"

namespace kestro {

inline constexpr double MAXIMUM_KEY_LOCK_SECS = 600.0;

// Creates ~/.kestro (0700) and cost_data, and the four state files holding "{}" (0600) when missing;
// checks that existing files are writable. Failure: "[x] Failed to check ..." messages.
Status precheck_local();

struct StackMetadata {
  std::string stack_id;
  std::string region;
  TimePoint created_at;
  std::string public_address;
  std::optional<std::string> ssh_private_key_path;
  bool high_availability = false;
};

// Records an active stack under `key_name` in keys_stacks.json and stacks_registry.json.
// Failure: "[x] Failed to save stack to: {path}. Error: {error}".
Status save_stack_to_registry(const std::string& key_name, const StackMetadata& stack_metadata);

// Removes the stack from the credential's list and marks its record deleted (with lifetime).
// Failure: "[x] Failed to update: {path}. Error: {error}".
Status delete_stack_from_registry(const std::string& key_name, const std::string& stack_id);

// Records (key_name, op_id, now) in keys_locker.json. Never waits for other entries.
Status lock_cloud_key(const std::string& key_name, const std::string& op_id);

// Removes the entry. Failure: "[!] Operation id: {op_id} not found in: {path}." or "[!] Failed to
// update: {path}. Error: {error}" (warnings: core_exit turns them into warn_msg).
Status unlock_cloud_key(const std::string& key_name, const std::string& op_id);

// (1, list of stack ids) when the credential has stacks; (2, {op_id: time}) when it has live locks;
// (0, null) when free; (-1, "[x] File I/O Error: {error}") when a file can't be read.
std::pair<int, Json> key_status_check(const std::string& key_name);

// The stack's record in stacks_registry.json, or absent (missing file, bad JSON, unknown id).
std::optional<Json> get_stack_metadata(const std::string& stack_id);
std::optional<std::string> get_region_from_stack_id(const std::string& stack_id);

}  // namespace kestro

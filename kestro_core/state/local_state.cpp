/*
 * Keeps the kestro home directory, the stack registries and the per-key operation locks.
 * precheck_local creates the directory and the four state files. Every change goes through
 * update_state_file, which runs its callback under that file's lock and writes only when the
 * callback succeeds. Saving or deleting a stack edits keys_stacks.json first and
 * stacks_registry.json second, as two separate locked edits. key_status_check and
 * get_stack_metadata only read, without the lock, and see whole files because writers replace
 * files atomically.
 */
#include "kestro_core/state/local_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "kestro_core/state/state_file.h"
#include "kestro_core/state/state_paths.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

// The document of a read that must be an object: the error to report otherwise.
std::optional<std::string> object_read_error(const StateRead& read, bool missing_is_error) {
  if (read.status == ReadStatus::kError) return read.error;
  if (read.status == ReadStatus::kMissing) {
    // With missing_is_error false, a missing file is accepted, so the edit starts from the empty
    // object that update_state_file supplies.
    return missing_is_error ? std::optional<std::string>(read.error) : std::nullopt;
  }
  // An existing file holding an array, string or number is rejected by every caller, so the edits
  // below never index a non-object.
  if (!read.content.is_object()) return "the content of the file is not a JSON object";
  return std::nullopt;
}

// Succeeds as soon as the file opens for writing. Only ENOENT leads to creating it; any other
// errno, for example a permission error, is reported with its system text.
Status check_state_file(const std::string& path) {
  // Opening for appending tests that the file is writable without changing it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return ok_status();
  }
  if (errno != ENOENT) {
    return Status::failure("[x] Failed to check file: " + path + ". Error: [Errno " + std::to_string(errno) + "] " +
                           std::strerror(errno) + ": '" + path + "'");
  }
  // Creating through update_state_file takes the same lock as other writers and gives the new file
  // mode 0600.
  Status created = update_state_file(path, [](const StateRead& read, Json& next) {
    // Another process may have created it meanwhile: keep what is there.
    if (read.status == ReadStatus::kOk) next = read.content;
    return ok_status();
  });
  if (!created.ok()) return Status::failure("[x] Failed to check file: " + path + ". Error: " + created.message());
  return ok_status();
}

}  // namespace

Status precheck_local() {
  const std::string home = get_kestro_homedir();
  std::error_code error;
  // The home directory is created too, since cost_data lies inside it. The call also succeeds when
  // both directories already exist.
  fs::create_directories(get_cost_data_path(), error);
  if (error) {
    return Status::failure("[x] Failed to check the kestro homedir: " + home + ". Error: " + error.message());
  }
  // The directory holds credentials: only its owner may enter it.
  ::chmod(home.c_str(), 0700);
  // Stops at the first failing file, so the files after it are left unchecked.
  for (const std::string& path :
       {get_keys_locker_path(), get_keys_registry_path(), get_keys_stacks_path(), get_stacks_registry_path()}) {
    Status checked = check_state_file(path);
    if (!checked.ok()) return checked;
  }
  return ok_status();
}

Status save_stack_to_registry(const std::string& key_name, const StackMetadata& stack) {
  Json record = Json::object();
  record["status"] = "active";
  record["region"] = stack.region;
  record["created_at"] = datetime_converter(stack.created_at);
  record["deleted_at"] = nullptr;
  // lifetime_secs stays 0 and deleted_at stays null until delete_stack_from_registry fills them
  // in.
  record["lifetime_secs"] = 0;
  record["public_address"] = stack.public_address;
  record["ssh_private_key_path"] = stack.ssh_private_key_path ? Json(*stack.ssh_private_key_path) : Json(nullptr);
  record["high_availability"] = stack.high_availability;
  record["key_name"] = key_name;

  const std::string keys_stacks = get_keys_stacks_path();
  Status saved = update_state_file(keys_stacks, [&](const StateRead& read, Json& next) {
    if (auto error = object_read_error(read, false)) return Status::failure(*error);
    // A key entry that is missing or not an array becomes a new array. Ids are appended without a
    // duplicate check, so saving one stack id twice lists it twice.
    Json& list = next[key_name];
    if (!list.is_array()) list = Json::array();
    list.push_back(stack.stack_id);
    return ok_status();
  });
  if (!saved.ok()) {
    return Status::failure("[x] Failed to save stack to: " + keys_stacks + ". Error: " + saved.message());
  }
  const std::string registry = get_stacks_registry_path();
  saved = update_state_file(registry, [&](const StateRead& read, Json& next) {
    if (auto error = object_read_error(read, false)) return Status::failure(*error);
    // Replaces any earlier record stored under the same stack id.
    next[stack.stack_id] = record;
    return ok_status();
  });
  if (!saved.ok()) {
    return Status::failure("[x] Failed to save stack to: " + registry + ". Error: " + saved.message());
  }
  return ok_status();
}

Status delete_stack_from_registry(const std::string& key_name, const std::string& stack_id) {
  const std::string keys_stacks = get_keys_stacks_path();
  Status updated = update_state_file(keys_stacks, [&](const StateRead& read, Json& next) {
    // A missing file is an error here, unlike on the save path.
    if (auto error = object_read_error(read, true)) return Status::failure(*error);
    // An unknown key is not an error: the edit succeeds and the file is rewritten unchanged.
    if (!next.contains(key_name) || !next[key_name].is_array()) return ok_status();
    Json& list = next[key_name];
    // Only the first matching id is removed.
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it == stack_id) {
        list.erase(it);
        break;
      }
    }
    // Dropping an emptied list removes the key entirely, and key_status_check treats that the same
    // as having no stacks.
    if (list.empty()) next.erase(key_name);
    return ok_status();
  });
  if (!updated.ok()) return Status::failure("[x] Failed to update: " + keys_stacks + ". Error: " + updated.message());

  const std::string registry = get_stacks_registry_path();
  updated = update_state_file(registry, [&](const StateRead& read, Json& next) {
    if (auto error = object_read_error(read, true)) return Status::failure(*error);
    if (!next.contains(stack_id) || !next[stack_id].is_object()) return ok_status();
    Json& record = next[stack_id];
    const TimePoint now = now_utc();
    const auto created = record.contains("created_at") && record["created_at"].is_string()
                             ? parse_datetime(record["created_at"].get<std::string>())
                             : std::nullopt;
    // Aborts this edit and leaves the record untouched. The keys_stacks.json edit before it has
    // already been written.
    if (!created) return Status::failure("unparsable created_at of stack " + stack_id);
    record["status"] = "deleted";
    record["deleted_at"] = datetime_converter(now);
    // Example: created_at 10:00:00 and now 10:05:30 give 330.
    record["lifetime_secs"] = std::chrono::duration_cast<std::chrono::seconds>(now - *created).count();
    return ok_status();
  });
  if (!updated.ok()) return Status::failure("[x] Failed to update: " + registry + ". Error: " + updated.message());
  return ok_status();
}

Status lock_cloud_key(const std::string& key_name, const std::string& op_id) {
  const std::string path = get_keys_locker_path();
  bool existed = true;
  Status locked = update_state_file(path, [&](const StateRead& read, Json& next) {
    // Recorded so that the failure message can say "open" when there was no file, or "update" when
    // there was one.
    existed = read.status != ReadStatus::kMissing;
    if (auto error = object_read_error(read, false)) return Status::failure(*error);
    Json& entries = next[key_name];
    if (!entries.is_object()) entries = Json::object();
    // One key can hold several op ids at once. Repeating an op_id only refreshes its time.
    entries[op_id] = datetime_converter(now_utc());
    return ok_status();
  });
  if (!locked.ok()) {
    return Status::failure(std::string(existed ? "[x] Failed to update: " : "[x] Failed to open: ") + path +
                           ". Error: " + locked.message());
  }
  return ok_status();
}

Status unlock_cloud_key(const std::string& key_name, const std::string& op_id) {
  const std::string path = get_keys_locker_path();
  bool not_found = false;
  Status unlocked = update_state_file(path, [&](const StateRead& read, Json& next) {
    if (auto error = object_read_error(read, true)) return Status::failure(*error);
    if (!next.contains(key_name) || !next[key_name].is_object() || !next[key_name].contains(op_id)) {
      // Flagged separately because the failure text "not found" is replaced by a dedicated message
      // below.
      not_found = true;
      return Status::failure("not found");
    }
    next[key_name].erase(op_id);
    // The last op id removed also drops the key, which keeps the locker file free of empty
    // objects.
    if (next[key_name].empty()) next.erase(key_name);
    return ok_status();
  });
  if (not_found) return Status::failure("[!] Operation id: " + op_id + " not found in: " + path + ".");
  if (!unlocked.ok()) return Status::failure("[!] Failed to update: " + path + ". Error: " + unlocked.message());
  return ok_status();
}

std::pair<int, Json> key_status_check(const std::string& key_name) {
  const auto io_error = [](const std::string& error) {
    return std::pair<int, Json>{-1, "[x] File I/O Error: " + error};
  };
  const StateRead stacks = read_state_file(get_keys_stacks_path());
  if (auto error = object_read_error(stacks, true)) return io_error(*error);
  // Stacks take precedence: a key with stacks returns 1 even when it also holds live locks.
  if (stacks.content.contains(key_name) && stacks.content[key_name].is_array() &&
      !stacks.content[key_name].empty()) {
    return {1, stacks.content[key_name]};
  }
  const StateRead locks = read_state_file(get_keys_locker_path());
  if (auto error = object_read_error(locks, true)) return io_error(*error);
  const TimePoint now = now_utc();
  Json live = Json::object();
  if (locks.content.contains(key_name) && locks.content[key_name].is_object()) {
    for (const auto& [op_id, taken] : locks.content[key_name].items()) {
      // One entry with a bad timestamp fails the whole check with -1.
      const auto when = taken.is_string() ? parse_datetime(taken.get<std::string>()) : std::nullopt;
      if (!when) return io_error("unparsable lock time of " + op_id + ": " + to_message_text(taken));
      const double age = std::chrono::duration<double>(now - *when).count();
      // Example: an entry taken exactly 600 s ago is expired, since 600 is not less than 600,
      // while one taken 599.5 s ago is live. Expired entries are only skipped here, not removed
      // from the file.
      if (age < MAXIMUM_KEY_LOCK_SECS) live[op_id] = taken;
    }
  }
  if (!live.empty()) return {2, live};
  return {0, nullptr};
}

std::optional<Json> get_stack_metadata(const std::string& stack_id) {
  const StateRead read = read_state_file(get_stacks_registry_path());
  // A missing file, a read or parse error, a non-object document and an unknown id all give
  // nullopt, with no error text kept.
  if (read.status != ReadStatus::kOk || !read.content.is_object() || !read.content.contains(stack_id)) {
    return std::nullopt;
  }
  return read.content[stack_id];
}

std::optional<std::string> get_region_from_stack_id(const std::string& stack_id) {
  const auto record = get_stack_metadata(stack_id);
  // A record without a string "region" counts the same as no record.
  if (!record || !record->is_object() || !record->contains("region") || !(*record)["region"].is_string()) {
    return std::nullopt;
  }
  return (*record)["region"].get<std::string>();
}

}  // namespace kestro

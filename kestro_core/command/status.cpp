/*
 * Maps status aliases to numeric codes and turns a command's ending into a result record.
 * STATUS_ALIAS_CODE builds its map once from grouped lists. core_exit first releases the key lock
 * when both a key and an operation id are given, then looks the alias up in that map. to_json
 * writes the finished record as an object.
 */
#include "kestro_core/command/status.h"

#include <vector>

#include "kestro_core/command/output.h"
#include "kestro_core/state/local_state.h"

namespace kestro {

// An immediately invoked lambda fills this function-local static on the first call, so the table
// is built once and every later call returns the same map.
const std::map<std::string, int>& STATUS_ALIAS_CODE() {
  static const std::map<std::string, int> kCodes = [] {
    std::map<std::string, int> codes;
    // Each pair is one code and every alias that reports it. Several aliases share a code, so the
    // code alone does not identify the failure; for example, args.invalid_type and
    // args.invalid_command both give 2.
    const std::vector<std::pair<int, std::vector<const char*>>> groups = {
        {0, {"succeeded"}},
        {1, {"args.none", "args.not_enough_args"}},
        {2, {"args.invalid_type", "args.invalid_arg_type", "args.invalid_command"}},
        {3,
         {"config.list.list_keys_failed", "config.actions.no_key_name", "config.actions.list_keys_failed",
          "config.actions.invalid_key_name", "config.actions.check_key_status_failed",
          "config.actions.key_stacks_not_empty", "config.actions.key_locked",
          "config.create_update.no_cloud_vendor", "config.create_update.vendor_not_supported",
          "config.create_update.no_access_key", "config.create_update.no_secret_key",
          "config.create_update.save_key_failed", "config.create_update.unexpected_bug",
          "config.delete.delete_key_failed"}},
        {4,
         {"core.precheck_network.failed", "core.precheck_local.failed", "core.precheck_cloud.precheck_failed",
          "core.precheck_cloud.session_failed", "core.precheck_cloud.invalid_cloud",
          "core.precheck_cloud.lock_key_failed"}},
        {5,
         {"blocks.invalid_option", "blocks.query.no_instance_count", "blocks.query.invalid_instance_count",
          "blocks.query.no_start_end_date", "blocks.query.malformed_start_end_date",
          "blocks.query.no_duration_hours", "blocks.query.malformed_duration_hours",
          "blocks.query.invalid_duration_hours", "blocks.query.no_enabled_regions",
          "blocks.query.no_instance_type", "blocks.query.get_instance_type_failed",
          "blocks.purchase.no_offering_id", "blocks.purchase.no_os_type", "blocks.purchase.invalid_os_type",
          "blocks.purchase.no_region", "blocks.purchase.invalid_region", "blocks.purchase.no_force_flag",
          "blocks.purchase.get_cb_id_failed", "blocks.purchase.failed", "blocks.extend.no_reservation_id",
          "blocks.extend.no_extend_hours", "blocks.extend.malformed_extend_hours", "blocks.extend.no_region",
          "blocks.extend.invalid_region", "blocks.extend.get_offerings_failed",
          "blocks.extend.no_offering_to_extend", "blocks.extend.no_force_flag", "blocks.extend.failed",
          "blocks.list.no_enabled_regions"}},
        {6,
         {"list.invalid_region", "list.fetch_stacks_failed", "list.no_stack_found", "list.check_stack_failed",
          "list.stack_is_empty"}},
        {7,
         {"create.config.not_found", "create.check.no_public_key", "create.check.public_key_invalid_b64",
          "create.check.public_key_type_error", "create.config.load_failed", "create.config.type_error",
          "create.config.invalid_nat_count", "create.config.invalid_jumpserver_type",
          "create.config.fetch_jumpserver_image_failed", "create.config.invalid_networking",
          "create.config.invalid_master_type", "create.config.fetch_master_image_failed",
          "create.config.invalid_nat_type", "create.config.fetch_nat_image_failed",
          "create.config.duplicate_group_name", "create.config.invalid_group_name",
          "create.config.invalid_worker_counts", "create.config.invalid_os_volume_size",
          "create.config.invalid_container_volume_initial_size",
          "create.config.invalid_container_volume_max_size", "create.config.invalid_sched_priority",
          "create.config.invalid_autoscaling_policy", "create.config.check_group_instance_type_failed",
          "create.config.fetch_group_instance_type_failed", "create.config.fetch_worker_group_image_failed",
          "create.config.invalid_od_to_spot_config", "create.config.od_percentage_invalid",
          "create.config.no_worker_group", "create.config.parse_config_failed",
          "create.exec.save_stack_data_failed", "create.exec.stack_creation_failed"}},
        {8, {"main.check_stack_failed", "main.invalid_stack_id_or_region"}},
        {9, {"fetch.no_resource_types", "fetch.no_valid_resource_types"}},
        {10,
         {"delete.invalid_stack_id_or_region", "delete.update_registry_failed", "delete.empty_stack",
          "delete.delete_stack_failed"}},
        {11,
         {"stop.no_worker_groups", "stop.no_instance_to_stop", "stop.stop_instance_failed",
          "stop.disable_schedule_failed", "stop.stop_instance_waiter_failed"}},
        {12,
         {"start.no_worker_groups", "start.no_instance_to_start", "start.start_instance_failed",
          "start.enable_schedule_failed", "start.start_instance_waiter_failed"}},
        {13, {"status.no_node_found"}},
        {14, {"cost.get_data_failed", "cost.lambda_exec_failed", "cost.parse_result_failed"}},
        {1001, {"api.args.invalid_type"}},
        {1002, {"api.args.no_command"}},
        {1003, {"api.args.invalid_command"}},
        {127, {"error.invalid_status"}},
    };
    for (const auto& [code, aliases] : groups) {
      // emplace leaves an existing key alone, so an alias listed twice would keep the code of its
      // first group.
      for (const char* alias : aliases) codes.emplace(alias, code);
    }
    return codes;
  }();
  return kCodes;
}

// Json keeps insertion order, so the keys come out as assigned here. output_msg is stored as a
// JSON value, so an object stays an object rather than becoming text.
Json to_json(const ResultRecord& record) {
  Json out = Json::object();
  out["status_alias"] = record.status_alias;
  out["status_code"] = record.status_code;
  out["output_msg"] = record.output_msg;
  out["error_msg"] = record.error_msg;
  out["warn_msg"] = record.warn_msg;
  return out;
}

ResultRecord core_exit(CoreExitArgs args) {
  ResultRecord record;
  // Both must be non-empty: a key without an operation id, or an id without a key, skips the
  // release. The release runs before the alias check, so an unknown alias still unlocks the key.
  if (!args.locked_key.empty() && !args.op_id.empty()) {
    const Status released = unlock_cloud_key(args.locked_key, args.op_id);
    // warn_msg is set before the alias lookup, so it survives on the error.invalid_status path as
    // well.
    if (!released.ok()) {
      record.warn_msg = released.message();
      print_line(record.warn_msg);
    }
  }
  const auto& codes = STATUS_ALIAS_CODE();
  const auto found = codes.find(args.status_alias);
  // For an unknown alias the caller's output_msg and error_msg are discarded, output_msg keeps its
  // default empty text, and nothing is printed here. Example: foo.bar gives the error_msg
  // "Abnormal: the original status: foo.bar is invalid."
  if (found == codes.end()) {
    record.status_alias = "error.invalid_status";
    record.status_code = 127;
    record.error_msg = "Abnormal: the original status: " + args.status_alias + " is invalid.";
    return record;
  }
  // Otherwise the alias and code come from the table entry. Because args is taken by value, these
  // moves touch only this function's copy.
  record.status_alias = found->first;
  record.status_code = found->second;
  record.output_msg = std::move(args.output_msg);
  record.error_msg = std::move(args.error_msg);
  return record;
}

}  // namespace kestro

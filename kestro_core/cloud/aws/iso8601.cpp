/*
 * Turns the protocol parser's seconds and microseconds into a SystemTime, truncating toward zero
 * when SystemTime's duration is coarser; HTTP dates take the same path.
 */
#include "kestro_core/cloud/aws/iso8601.h"

#include <chrono>

#include "kestro_core/cloud/aws/protocol/timestamp.h"

namespace aws {

std::optional<SystemTime> parse_iso8601(std::string_view text) {
  auto parsed = protocol_detail::parse_timestamp(text);
  if (!parsed) return std::nullopt;
  auto time = std::chrono::sys_seconds(std::chrono::seconds(parsed->seconds)) +
              std::chrono::microseconds(parsed->micros);
  return std::chrono::time_point_cast<SystemTime::duration>(time);
}

std::optional<SystemTime> parse_http_date(std::string_view text) { return parse_iso8601(text); }

}  // namespace aws

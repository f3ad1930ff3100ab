// ISO 8601 date-times as AWS writes them in credential documents and replies
// ("2026-12-15T18:00:00Z", "2026-12-15T18:00:00.123+00:00"). Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestro_core/cloud/aws/credentials.h"

namespace aws {

// Absent for anything that is not a full date-time with 'T', optional fraction and 'Z' or an offset.
std::optional<SystemTime> parse_iso8601(std::string_view text);

// "2026-12-15T18:00:00Z" (whole seconds, UTC).
std::string format_iso8601(SystemTime time);

}  // namespace aws

// Date-times in AWS documents ("2026-12-15T18:00:00Z", "2026-12-15T18:00:00.123+00:00") and HTTP
// Date headers ("Tue, 15 Dec 2026 11:49:40 GMT") as points in time. The reading itself is the
// protocol layer's timestamp parser, so the client and the protocols agree on every form.
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include "kestro_core/cloud/aws/credentials.h"

namespace aws {

// Absent for text that is no date-time the protocols accept.
std::optional<SystemTime> parse_iso8601(std::string_view text);

// The same reading, for an HTTP Date header.
std::optional<SystemTime> parse_http_date(std::string_view text);

}  // namespace aws

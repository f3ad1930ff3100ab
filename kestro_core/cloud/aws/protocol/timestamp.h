// Timestamps as the AWS protocols write them, and as this client hands them out.
//
// Results carry every timestamp as ISO 8601 text in UTC with the offset written out and a six-digit
// fraction only when it is not zero: "2015-01-25T08:00:00+00:00", "2015-01-25T08:00:00.123000+00:00"
// (the form Python's datetime.isoformat() gives). Inputs accept that form, any ISO 8601 date-time
// with "Z" or an offset, an HTTP date, or a number of seconds since the epoch.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace aws::protocol_detail {

struct Timestamp {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::int32_t micros = 0;   // 0..999999
};

// ISO 8601 (date-time with optional fraction and "Z" or +hh:mm / +hhmm; no zone means UTC), HTTP
// date ("Sun, 25 Jan 2015 08:00:00 GMT"), or epoch seconds written as a decimal number.
// Nothing when the text is none of these.
std::optional<Timestamp> parse_timestamp(std::string_view text);

// Epoch seconds, possibly fractional (fraction kept to the microsecond).
Timestamp timestamp_from_epoch(double seconds);

// "2015-01-25T08:00:00+00:00" (fraction only when not zero): the result form.
std::string format_result(const Timestamp& ts);
// "2015-01-25T08:00:00Z" or "2015-01-25T08:00:00.123000Z": what the query, ec2 and XML protocols send.
std::string format_iso8601(const Timestamp& ts);
// "Sun, 25 Jan 2015 08:00:00 GMT" (whole seconds).
std::string format_http_date(const Timestamp& ts);

}  // namespace aws::protocol_detail

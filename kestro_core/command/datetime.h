// Date-time values and their text form: ISO 8601 with 'T', a six-digit fraction only when it is not
// zero, and the UTC offset (+00:00 for the core's own times). The clock is replaceable for tests.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestro {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// The current UTC time, from the installed clock (the system clock unless a test replaced it).
TimePoint now_utc();

// Replaces the clock for the lifetime of the object (tests only; not thread-safe).
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(std::function<TimePoint()> clock);
  ~ScopedClockOverride();
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

 private:
  std::function<TimePoint()> previous_;
};

// "2026-12-15T11:43:25+00:00", "2026-12-15T11:43:25.500000+00:00".
std::string datetime_converter(TimePoint value);

// Parses the form above, with any offset ("+02:00", "-05:30", or "Z"), and a fraction of one to six
// digits. Absent for anything else.
std::optional<TimePoint> parse_datetime(std::string_view text);

}  // namespace kestro

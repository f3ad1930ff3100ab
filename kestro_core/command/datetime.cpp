#include "kestro_core/command/datetime.h"

#include <cstdio>
#include <regex>
#include <utility>

namespace kestro {
namespace {

std::function<TimePoint()>& installed_clock() {
  static std::function<TimePoint()> clock = [] {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  };
  return clock;
}

}  // namespace

TimePoint now_utc() { return installed_clock()(); }

ScopedClockOverride::ScopedClockOverride(std::function<TimePoint()> clock)
    : previous_(std::exchange(installed_clock(), std::move(clock))) {}

ScopedClockOverride::~ScopedClockOverride() { installed_clock() = std::move(previous_); }

std::string datetime_converter(TimePoint value) {
  using namespace std::chrono;
  const auto day_point = floor<days>(value);
  const year_month_day ymd{day_point};
  const hh_mm_ss<microseconds> hms{value - day_point};
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                        static_cast<int>(hms.seconds().count()));
  std::string text(buffer, static_cast<std::size_t>(n));
  const auto micros = hms.subseconds().count();
  if (micros != 0) {
    std::snprintf(buffer, sizeof buffer, ".%06lld", static_cast<long long>(micros));
    text += buffer;
  }
  return text + "+00:00";
}

std::optional<TimePoint> parse_datetime(std::string_view text) {
  using namespace std::chrono;
  static const std::regex kPattern(
      R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,6}))?(Z|[+-]\d{2}:\d{2})?$)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(text.begin(), text.end(), m, kPattern)) return std::nullopt;
  auto num = [&](int i) { return std::stoi(m[i].str()); };
  const year_month_day ymd{year{num(1)}, month{static_cast<unsigned>(num(2))},
                           day{static_cast<unsigned>(num(3))}};
  if (!ymd.ok()) return std::nullopt;
  const int h = num(4), mi = num(5), s = num(6);
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  long long micros = 0;
  if (m[7].matched) {
    std::string fraction = m[7].str();
    fraction.resize(6, '0');
    micros = std::stoll(fraction);
  }
  TimePoint point = TimePoint{sys_days{ymd}} + hours{h} + minutes{mi} + seconds{s} + microseconds{micros};
  if (m[8].matched && m[8].str() != "Z") {
    const std::string offset = m[8].str();
    const int sign = offset[0] == '-' ? -1 : 1;
    const auto shift = hours{std::stoi(offset.substr(1, 2))} + minutes{std::stoi(offset.substr(4, 2))};
    point -= sign * shift;
  }
  return point;
}

}  // namespace kestro

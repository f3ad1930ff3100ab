/*
 * Converts between timestamp text and Timestamp (epoch seconds plus microseconds). parse_timestamp
 * trims blanks and tries ISO 8601, then a plain epoch number, then an HTTP date. The ISO and HTTP
 * parsers walk the text with a position index and small digit and character readers. Both end in
 * compose, which checks the calendar fields and converts them with days_from_civil. The formatters
 * go the other way through civil_from_days, splitting seconds by floor division so times before
 * 1970 land on the right day.
 */
#include "kestro_core/cloud/aws/protocol/timestamp.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace aws::protocol_detail {

namespace {

// Indexed by month minus one; matched case-sensitively when parsing, so "jan" fails.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdays[] = {"Thu", "Fri", "Sat", "Sun",
                                     "Mon", "Tue", "Wed"};  // 1970-01-01 was a Thursday

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts February's leap day at the year's end. Example: 1970-01-01
  // gives y=1969, era 4, yoe 369, doy 306 and doe 135080. Then 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

Civil civil_from_days(std::int64_t z) {
  // Shifts the count to start at 0000-03-01, then splits it into 400-year eras, a year within the
  // era, and a March-based day of year; z=0 gives 1970-01-01.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool days_in_month_ok(std::int64_t y, unsigned m, unsigned d) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  // Gregorian rule: 2000-02-29 passes, 1900-02-29 fails.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Reads exactly `count` digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, int count, int& out) {
  // pos moves only on success, so a caller can retry the same spot with another count, as
  // parse_http_date does for days.
  if (pos + count > text.size()) return false;
  out = 0;
  for (int i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

std::optional<Timestamp> compose(std::int64_t y, int mo, int d, int h, int mi, int s, int micros,
                                 int offset_seconds) {
  // Hour 24 and second 60 pass and roll forward through the arithmetic: 23:59:60 becomes 00:00:00
  // of the next day.
  if (!days_in_month_ok(y, mo, d) || h > 24 || mi > 59 || s > 60) return std::nullopt;
  Timestamp ts;
  // The offset is subtracted: 10:00+02:00 gives 08:00 UTC, and -05:30 adds 19800 seconds.
  ts.seconds = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset_seconds;
  ts.micros = micros;
  return ts;
}

// Fraction digits after '.' (or ','): the first six count, the rest are dropped.
int read_fraction(std::string_view text, std::size_t& pos) {
  int micros = 0, count = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // Digits past the sixth are consumed but dropped, not rounded: ".1234567" gives 123456.
    if (count < 6) micros = micros * 10 + (text[pos] - '0');
    ++count;
    ++pos;
  }
  // Short fractions are scaled up: ".5" reads 5, then 500000 microseconds. No digits at all gives
  // 0.
  for (; count < 6; ++count) micros *= 10;
  return micros;
}

bool read_zone(std::string_view text, std::size_t& pos, int& offset) {
  offset = 0;
  if (pos == text.size()) return true;
  // A Z must end the text.
  if (text[pos] == 'Z' || text[pos] == 'z') return ++pos == text.size();
  if (text[pos] != '+' && text[pos] != '-') return false;
  int sign = text[pos++] == '-' ? -1 : 1, hh = 0, mm = 0;
  if (!digits(text, pos, 2, hh)) return false;
  // Minutes are optional, and the colon is skipped only when present: "+05" reads alone, while
  // "+05:30" and "+0530" both give 19800.
  if (pos < text.size()) {
    expect(text, pos, ':');
    if (!digits(text, pos, 2, mm)) return false;
  }
  offset = sign * (hh * 3600 + mm * 60);
  return pos == text.size();
}

std::optional<Timestamp> parse_iso8601(std::string_view text) {
  std::size_t pos = 0;
  int y, mo, d, h, mi, s = 0, offset = 0, micros = 0;
  if (!digits(text, pos, 4, y) || !expect(text, pos, '-') || !digits(text, pos, 2, mo) ||
      !expect(text, pos, '-') || !digits(text, pos, 2, d)) {
    return std::nullopt;
  }
  // A 'T', a 't' or a blank must separate date and time; a date alone is rejected.
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!digits(text, pos, 2, h) || !expect(text, pos, ':') || !digits(text, pos, 2, mi)) return std::nullopt;
  // Seconds are optional, and a fraction is read only after seconds.
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!digits(text, pos, 2, s)) return std::nullopt;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) micros = read_fraction(text, ++pos);
  }
  if (!read_zone(text, pos, offset)) return std::nullopt;
  return compose(y, mo, d, h, mi, s, micros, offset);
}

// "Sun, 25 Jan 2015 08:00:00 GMT" (the weekday is optional; "UTC" and "+0000" are read too).
std::optional<Timestamp> parse_http_date(std::string_view text) {
  std::size_t pos = 0;
  // Everything up to the first comma is skipped unchecked, so any weekday text, or none, passes.
  auto comma = text.find(',');
  if (comma != std::string_view::npos) pos = comma + 1;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  int d, y, h, mi, s, micros = 0;
  // Tries two digits, then one, so "5 Jan" and "05 Jan" both read.
  if (!digits(text, pos, 2, d) && !digits(text, pos, 1, d)) return std::nullopt;
  if (!expect(text, pos, ' ') || pos + 3 > text.size()) return std::nullopt;
  int month = 0;
  for (int i = 0; i < 12; ++i) {
    if (text.substr(pos, 3) == kMonths[i]) month = i + 1;
  }
  pos += 3;
  if (month == 0 || !expect(text, pos, ' ') || !digits(text, pos, 4, y) || !expect(text, pos, ' ') ||
      !digits(text, pos, 2, h) || !expect(text, pos, ':') || !digits(text, pos, 2, mi) ||
      !expect(text, pos, ':') || !digits(text, pos, 2, s)) {
    return std::nullopt;
  }
  if (pos < text.size() && text[pos] == '.') micros = read_fraction(text, ++pos);
  std::string_view zone = text.substr(pos);
  // Every accepted zone, and no zone, is taken as UTC.
  if (zone != " GMT" && zone != " UTC" && zone != " +0000" && zone != " Z" && !zone.empty())
    return std::nullopt;
  return compose(y, month, d, h, mi, s, micros, 0);
}

std::optional<Timestamp> parse_epoch_text(std::string_view text) {
  // The whitelist refuses blanks, "inf", "nan" and hex before strtod sees them.
  if (text.empty() || text.size() > 40) return std::nullopt;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
      return std::nullopt;
    }
  }
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  // The whole text must be consumed; overflow to infinity ("1e400") is rejected.
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return timestamp_from_epoch(value);
}

// Writes `value` as `width` digits (zero-padded) at `out`.
void put_digits(char* out, long long value, int width) {
  // Fills from the right; value must be non-negative, and digits beyond width are lost.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// "2015-01-25T08:00:00" and ".123456" when the fraction is not zero. Written by hand: results carry
// many timestamps, and snprintf costs more than the rest of the conversion.
std::string date_time_text(const Timestamp& ts) {
  // Floor division: -1 second gives day -1 and rest 86399, so 1969-12-31T23:59:59.
  std::int64_t days = ts.seconds >= 0 ? ts.seconds / 86400 : (ts.seconds - 86399) / 86400;
  std::int64_t rest = ts.seconds - days * 86400;
  Civil c = civil_from_days(days);
  // Such years need more than four digits or a sign, so they go through snprintf, which writes
  // whole seconds only.
  if (c.year < 0 || c.year > 9999) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                  static_cast<long long>(c.year), c.month, c.day, static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return buffer;
  }
  // Fixed layout of 19 characters, or 26 with the fraction; 123000 micros shows as ".123000".
  std::string out(ts.micros != 0 ? 26 : 19, '0');
  put_digits(&out[0], c.year, 4);
  out[4] = '-';
  put_digits(&out[5], c.month, 2);
  out[7] = '-';
  put_digits(&out[8], c.day, 2);
  out[10] = 'T';
  put_digits(&out[11], rest / 3600, 2);
  out[13] = ':';
  put_digits(&out[14], rest / 60 % 60, 2);
  out[16] = ':';
  put_digits(&out[17], rest % 60, 2);
  if (ts.micros != 0) {
    out[19] = '.';
    put_digits(&out[20], ts.micros, 6);
  }
  return out;
}

}  // namespace

std::optional<Timestamp> parse_timestamp(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // The epoch whitelist refuses letters, blanks and colons, so HTTP dates fall through to the last
  // parser. "2015" alone reads as 2015 epoch seconds, because the ISO parser needs the dashes.
  if (auto iso = parse_iso8601(text)) return iso;
  if (auto epoch = parse_epoch_text(text)) return epoch;
  return parse_http_date(text);
}

Timestamp timestamp_from_epoch(double seconds) {
  // floor keeps micros non-negative before 1970: -1.5 gives seconds -2 and micros 500000.
  double whole = std::floor(seconds);
  Timestamp ts;
  ts.seconds = static_cast<std::int64_t>(whole);
  // Rounded to the microsecond, as Python's datetime does: 1398796238.123 is stored as .12299990654.
  auto micros = static_cast<std::int64_t>(std::nearbyint((seconds - whole) * 1e6));
  // Rounding can reach a whole second: 0.9999996 gives 1000000, carried into seconds 1 and micros
  // 0.
  if (micros >= 1000000) {
    ts.seconds += 1;
    micros -= 1000000;
  }
  ts.micros = static_cast<std::int32_t>(micros);
  return ts;
}

std::string format_result(const Timestamp& ts) { return date_time_text(ts) + "+00:00"; }

std::string format_iso8601(const Timestamp& ts) { return date_time_text(ts) + "Z"; }

std::string format_http_date(const Timestamp& ts) {
  std::int64_t days = ts.seconds >= 0 ? ts.seconds / 86400 : (ts.seconds - 86399) / 86400;
  std::int64_t rest = ts.seconds - days * 86400;
  Civil c = civil_from_days(days);
  // Brought into 0..6 for negative days: day -1 gives 6, "Wed", the weekday of 1969-12-31.
  int weekday = static_cast<int>(((days % 7) + 7) % 7);
  char buffer[64];
  // The fraction is not written.
  std::snprintf(buffer, sizeof buffer, "%s, %02u %s %04lld %02lld:%02lld:%02lld GMT", kWeekdays[weekday],
                c.day, kMonths[c.month - 1], static_cast<long long>(c.year),
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return buffer;
}

}  // namespace aws::protocol_detail

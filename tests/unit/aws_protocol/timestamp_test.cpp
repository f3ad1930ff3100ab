/*
 * Tests parse_timestamp on ISO 8601 text, HTTP dates and epoch seconds. It also tests the
 * formatter for each wire form, the rounding of fractional epoch seconds, and base64 encoding and
 * decoding. The result form ends in +00:00 and shows six fraction digits only when there is a
 * fraction.
 */
#include "kestro_core/cloud/aws/protocol/timestamp.h"

#include <gtest/gtest.h>

#include "kestro_core/cloud/aws/protocol/wire_text.h"

namespace aws::protocol_detail {
namespace {

TEST(TimestampTest, ReadsTheFormsServicesWrite) {
  struct Row {
    const char* text;
    const char* result;  // nullptr: refused
  };
  // Offsets are converted to UTC: 22:48:18 at -01:00 becomes 23:48:18. Dates are checked against
  // the calendar, so February 29 passes in 2024 but fails in 2023, and month 13 is refused.
  const Row rows[] = {
      {"2015-01-25T08:00:00Z", "2015-01-25T08:00:00+00:00"},
      {"2015-01-25t08:00:00z", "2015-01-25T08:00:00+00:00"},
      {"2015-01-25T08:00:00.123Z", "2015-01-25T08:00:00.123000+00:00"},
      {"2015-01-25T08:00:00.1234567Z", "2015-01-25T08:00:00.123456+00:00"},  // beyond microseconds: dropped
      {"2019-12-16T22:48:18-01:00", "2019-12-16T23:48:18+00:00"},
      {"2019-12-17T00:48:18+0100", "2019-12-16T23:48:18+00:00"},
      {"2015-01-25T08:00:00", "2015-01-25T08:00:00+00:00"},  // no zone: UTC
      {"2015-01-25 08:00", "2015-01-25T08:00:00+00:00"},
      {"Sun, 25 Jan 2015 08:00:00 GMT", "2015-01-25T08:00:00+00:00"},
      {"25 Jan 2015 08:00:00 GMT", "2015-01-25T08:00:00+00:00"},
      {"1422172800", "2015-01-25T08:00:00+00:00"},
      {"1422172800.5", "2015-01-25T08:00:00.500000+00:00"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00+00:00"},
      {"-86400", "1969-12-31T00:00:00+00:00"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2015-13-01T00:00:00Z", nullptr},
      {"2015-01-25T08:00:00Zjunk", nullptr},
      {"Sun, 25 Foo 2015 08:00:00 GMT", nullptr},
      {"yesterday", nullptr},
      {"", nullptr},
  };
  for (const Row& row : rows) {
    auto ts = parse_timestamp(row.text);
    // A nullptr result marks a text that must be refused.
    if (row.result == nullptr) {
      EXPECT_FALSE(ts.has_value()) << row.text;
    } else {
      ASSERT_TRUE(ts.has_value()) << row.text;
      EXPECT_EQ(format_result(*ts), row.result) << row.text;
    }
  }
}

TEST(TimestampTest, WritesEachWireForm) {
  Timestamp ts = *parse_timestamp("2015-01-25T08:00:00.25Z");
  // With a fraction, the ISO form writes six digits before the Z. Without one, as on the third
  // line, it writes none.
  EXPECT_EQ(format_iso8601(ts), "2015-01-25T08:00:00.250000Z");
  EXPECT_EQ(format_http_date(ts), "Sun, 25 Jan 2015 08:00:00 GMT");
  EXPECT_EQ(format_iso8601(*parse_timestamp("2015-01-25T08:00:00Z")), "2015-01-25T08:00:00Z");
  // A time before the epoch still gets the right weekday and date in the HTTP form.
  EXPECT_EQ(format_http_date(*parse_timestamp("1969-12-31T23:59:59Z")), "Wed, 31 Dec 1969 23:59:59 GMT");
}

TEST(TimestampTest, EpochFractionsRoundToTheMicrosecond) {
  // 1398796238.123 is stored as 1398796238.12299990654: Python's datetime reads .123000 too.
  EXPECT_EQ(format_result(timestamp_from_epoch(1398796238.123)), "2014-04-29T18:30:38.123000+00:00");
  // 1.9999999 rounds to 2.000000 and carries into the seconds, so no fraction is shown. -0.5 lands
  // half a second before the epoch, not at it.
  EXPECT_EQ(format_result(timestamp_from_epoch(1.9999999)), "1970-01-01T00:00:02+00:00");
  EXPECT_EQ(format_result(timestamp_from_epoch(-0.5)), "1969-12-31T23:59:59.500000+00:00");
}

TEST(WireTextTest, Base64RefusesWhatIsNotBase64) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode(std::string("\x00\xff", 2)), "AP8=");
  EXPECT_EQ(base64_decode("AP8=").value(), std::string("\x00\xff", 2));
  EXPECT_EQ(base64_decode("Zm9v\nYmFy").value(), "foobar");  // line breaks are skipped
  // Each text is refused for one of these reasons: a length that is not a multiple of four, a
  // character outside the alphabet, data after padding, or too much padding.
  for (const char* bad : {"Zm9", "Zm9v!", "Zg=v", "Zg===", "Z==="}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace aws::protocol_detail

/*
 * Converts scalar input values into the text used on the wire, and reads wire text back into
 * result values, choosing the conversion by the shape's type. Timestamps on the way out use the
 * shape's own timestampFormat trait ahead of the protocol's default, and blobs are kept as compact
 * base64 in both directions.
 */
#include "kestro_core/cloud/aws/protocol/scalars.h"

#include "kestro_core/cloud/aws/protocol/wire_text.h"

namespace aws::protocol_detail {

std::string timestamp_to_text(const ShapeRef& shape, const Timestamp& ts, std::string_view default_format) {
  std::string_view format = shape.text_trait("timestampFormat");
  // The shape's trait wins over the protocol default: with default "iso8601" and trait "rfc822",
  // the timestamp is written as an HTTP date. Any format text other than unixTimestamp or rfc822
  // falls through to ISO 8601.
  if (format.empty()) format = default_format;
  if (format == "unixTimestamp") return std::to_string(ts.seconds);
  if (format == "rfc822") return format_http_date(ts);
  return format_iso8601(ts);
}

Timestamp input_timestamp(const Json& value) {
  if (value.is_number()) return timestamp_from_epoch(value.get<double>());
  if (value.is_string()) {
    if (auto ts = parse_timestamp(value.get_ref<const std::string&>())) return *ts;
  }
  // Neither a number nor readable text yields the default-constructed timestamp.
  return {};
}

std::string scalar_to_text(const ShapeRef& shape, const Json& value,
                           std::string_view default_timestamp_format) {
  ShapeType type = shape.kind();
  if (type == ShapeType::kTimestamp) {
    return timestamp_to_text(shape, input_timestamp(value), default_timestamp_format);
  }
  // Timestamp shapes are handled above, so an epoch number given for a timestamp is not written
  // here as a plain number.
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (!value.is_string()) return number_text(value);
  const std::string& text = value.get_ref<const std::string&>();
  // Blobs were checked as base64 already; only blanks or line breaks inside need re-encoding away.
  if (type == ShapeType::kBlob && text.find_first_of(" \n\r\t") != std::string::npos) {
    auto bytes = base64_decode(text);
    return bytes ? base64_encode(*bytes) : text;
  }
  return text;
}

bool scalar_from_text(const ShapeRef& shape, std::string_view text, Json& out) {
  ShapeType type = shape.kind();
  if (type == ShapeType::kString) {
    if (!valid_utf8(text)) return false;
    out = std::string(text);
    return true;
  }
  if (type == ShapeType::kBoolean) {
    // Any text other than exactly "true" (for example "True" or "1") reads as false, and the read
    // still succeeds.
    out = text == "true";
    return true;
  }
  if (shape.is_integer()) {
    auto value = parse_integer(text);
    if (value) out = *value;
    return value.has_value();
  }
  if (shape.is_float()) {
    auto value = parse_float(text);
    if (value) out = std::move(*value);
    return value.has_value();
  }
  if (type == ShapeType::kTimestamp) {
    auto ts = parse_timestamp(text);
    if (ts) out = format_result(*ts);
    return ts.has_value();
  }
  if (type == ShapeType::kBlob) {
    if (!is_base64(text)) return false;
    bool compact = text.find_first_of(" \n\r\t") == std::string_view::npos;
    // Text with blanks or line breaks is decoded and re-encoded so the result is compact base64.
    // Text without them is kept as given.
    out = compact ? std::string(text) : base64_encode(*base64_decode(text));
    return true;
  }
  // All other shape types are read as plain UTF-8 text, the same way as strings.
  if (!valid_utf8(text)) return false;
  out = std::string(text);
  return true;
}

}  // namespace aws::protocol_detail

#include "kestro_core/cloud/aws/protocol/scalars.h"

#include "kestro_core/cloud/aws/protocol/wire_text.h"

namespace aws::protocol_detail {

std::string timestamp_to_text(const ShapeRef& shape, const Timestamp& ts, std::string_view default_format) {
  std::string_view format = shape.text_trait("timestampFormat");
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
  return {};
}

std::string scalar_to_text(const ShapeRef& shape, const Json& value,
                           std::string_view default_timestamp_format) {
  std::string_view type = shape.type();
  if (type == "timestamp") return timestamp_to_text(shape, input_timestamp(value), default_timestamp_format);
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_string()) {
    if (type == "blob") {
      auto bytes = base64_decode(value.get_ref<const std::string&>());
      return bytes ? base64_encode(*bytes) : value.get<std::string>();
    }
    return value.get<std::string>();
  }
  return number_text(value);
}

bool scalar_from_text(const ShapeRef& shape, std::string_view text, Json& out) {
  std::string_view type = shape.type();
  if (type == "boolean") {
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
  if (type == "timestamp") {
    auto ts = parse_timestamp(text);
    if (ts) out = format_result(*ts);
    return ts.has_value();
  }
  if (type == "blob") {
    auto bytes = base64_decode(text);
    if (bytes) out = base64_encode(*bytes);
    return bytes.has_value();
  }
  out = std::string(text);
  return true;
}

}  // namespace aws::protocol_detail

/*
 * Writes an input value as a JSON body and reads JSON reply text into a result document, both
 * guided by the shape. `JsonWriter` appends straight to one string, applying location names,
 * timestamp formats and blob text. The MemberFilter limits only the top-level structure to body
 * members, since every nested write and read passes kAll. `ShapedReader` pulls tokens from
 * JsonTextReader, keeps only members the shape knows, converts scalars to the shape's type, and
 * reports the first problem through the caller's error string. `append_member` lets the reader add
 * object members without the ordered map's duplicate search.
 */
#include "kestro_core/cloud/aws/protocol/json_codec.h"

#include <algorithm>
#include <cmath>

#include "kestro_core/cloud/aws/protocol/json_text_reader.h"
#include "kestro_core/cloud/aws/protocol/scalars.h"
#include "kestro_core/cloud/aws/protocol/value_path.h"
#include "kestro_core/cloud/aws/protocol/wire_text.h"

namespace aws::protocol_detail {

// A non-object target is replaced by an empty object. The key is appended without a search, so
// appending an existing key gives a second entry, and callers must append each key once. The
// returned reference is to the new null value. Because ordered_json keeps its members in a vector,
// a later append can invalidate that reference.
Json& append_member(Json& object, std::string_view key) {
  if (!object.is_object()) object = Json::object();
  // Members are written once each, so the ordered map's own duplicate search can be skipped.
  auto& members = object.get_ref<Json::object_t&>();
  members.Container::emplace_back(std::string(key), Json());
  return members.back().second;
}

namespace {

// kAll passes every member. Any other filter passes only members located in the body.
bool in_body(const ShapeRef& member, MemberFilter filter) {
  return filter == MemberFilter::kAll || member.location() == Location::kBody;
}

void append_json_text(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;  // UTF-8 as it is (check_input made sure it is UTF-8)
        }
    }
  }
  out += '"';
}

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void write(const ShapeRef& shape, const Json& value, MemberFilter filter) {
    // Null values and document shapes are written exactly as the value dumps.
    if (value.is_null() || shape.is_document()) {
      out_ += value.dump();
      return;
    }
    switch (shape.kind()) {
      case ShapeType::kStructure:
        return structure(shape, value, filter);
      case ShapeType::kList:
        return list(shape, value);
      case ShapeType::kMap:
        return map(shape, value);
      case ShapeType::kTimestamp:
        return timestamp(shape, value);
      case ShapeType::kBlob:
        // Blob text is produced by `scalar_to_text` and then quoted with the escaper above.
        return append_json_text(out_, scalar_to_text(shape, value, ""));
      default:
        break;
    }
    if (value.is_string()) return append_json_text(out_, value.get_ref<const std::string&>());
    out_ += value.dump();  // numbers, booleans, "NaN" and the infinities as text
  }

 private:
  void structure(const ShapeRef& shape, const Json& value, MemberFilter filter) {
    out_ += '{';
    bool first = true;
    // Members are written in the value's own order, under their location names. Null members and
    // members outside the filter are left out.
    for (const auto& [name, member_value] : value.items()) {
      ShapeRef member = shape.member_named(name);
      if (member_value.is_null() || !in_body(member, filter)) continue;
      if (!first) out_ += ',';
      first = false;
      append_json_text(out_, member.location_name(name));
      out_ += ':';
      write(member, member_value, MemberFilter::kAll);
    }
    out_ += '}';
  }

  void list(const ShapeRef& shape, const Json& value) {
    out_ += '[';
    ShapeRef member = shape.member();
    // Null items are written as null, because `write` dumps null values directly.
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out_ += ',';
      write(member, value[i], MemberFilter::kAll);
    }
    out_ += ']';
  }

  void map(const ShapeRef& shape, const Json& value) {
    out_ += '{';
    ShapeRef item = shape.value();
    bool first = true;
    for (const auto& [key, entry] : value.items()) {
      if (!first) out_ += ',';
      first = false;
      append_json_text(out_, key);
      out_ += ':';
      write(item, entry, MemberFilter::kAll);
    }
    out_ += '}';
  }

  void timestamp(const ShapeRef& shape, const Json& value) {
    Timestamp ts = input_timestamp(value);
    std::string_view format = shape.text_trait("timestampFormat");
    // With no format, or `unixTimestamp`, the writer emits integer seconds. Any other format is
    // written as quoted text produced by `timestamp_to_text`.
    if (format.empty() || format == "unixTimestamp") {
      out_ += std::to_string(ts.seconds);  // whole seconds, as botocore sends them
    } else {
      append_json_text(out_, timestamp_to_text(shape, ts, "unixTimestamp"));
    }
  }

  std::string& out_;
};

}  // namespace

// `JsonWriter` holds a reference to `out`, so it must not outlive this call.
std::string json_body(const ShapeRef& shape, const Json& value, MemberFilter filter) {
  std::string out;
  out.reserve(256);
  JsonWriter(out).write(shape, value, filter);
  return out;
}

namespace {

// Reads reply text straight into the result, guided by the shape: members the shape does not know
// are skipped unread, texts go into the result without an intermediate document.
class ShapedReader {
 public:
  ShapedReader(std::string_view text, std::string& error) : text_(text), error_(error) {}

  // Trailing text after the value is an error; for example, "{} x" fails. A top-level null gives
  // an empty object, so a body of "null" reads as {}.
  bool document(const ShapeRef& shape, Json& out, MemberFilter filter) {
    if (!read(shape, out, ValuePath{}, 0, filter)) return finish_error();
    if (!text_.at_end()) {
      text_.fail("unexpected text after the value");
      return finish_error();
    }
    if (out.is_null()) out = Json::object();
    return true;
  }

 private:
  // A specific message already set by `fail` is kept. Otherwise the reader's own error is reported
  // with a "body is not JSON" prefix.
  bool finish_error() {
    if (error_.empty()) error_ = "body is not JSON: " + text_.error();
    return false;
  }

  bool fail(const ValuePath& path, const Json& wire, std::string_view type) {
    std::string shown = wire.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (shown.size() > 60) shown = shown.substr(0, 57) + "...";
    std::string where = path.text();
    error_ = "unexpected value " + shown + " for " + std::string(type) + " member " +
             (where.empty() ? "(result)" : where);
    return false;
  }

  // A value of the wrong kind: read it whole, to show it.
  bool mismatch(const ShapeRef& shape, const ValuePath& path, int depth) {
    Json wire;
    if (!text_.value(wire, depth)) return false;
    return fail(path, wire, shape.type());
  }

  bool read(const ShapeRef& shape, Json& out, const ValuePath& path, int depth, MemberFilter filter) {
    // The depth bound is checked before anything is read, so deeply nested reply text fails rather
    // than recursing further.
    if (depth > JsonTextReader::kMaxDepth) return text_.fail("nesting too deep");
    if (shape.is_document()) return text_.value(out, depth);
    // A null literal is accepted for any shape, before the shape's kind is considered.
    if (text_.peek() == 'n') {
      out = nullptr;  // an absent member, or a hole in a sparse list
      return text_.literal("null");
    }
    switch (shape.kind()) {
      case ShapeType::kStructure:
        return read_structure(shape, out, path, depth, filter);
      case ShapeType::kList:
        return read_list(shape, out, path, depth);
      case ShapeType::kMap:
        return read_map(shape, out, path, depth);
      default:
        return read_scalar(shape, out, path, depth);
    }
  }

  bool read_structure(const ShapeRef& shape, Json& out, const ValuePath& path, int depth,
                      MemberFilter filter) {
    if (text_.peek() != '{') return mismatch(shape, path, depth);
    text_.consume('{');
    const std::vector<RefInfo>& members = shape.members();
    std::vector<std::pair<std::size_t, Json>> found;
    if (!text_.consume('}')) {
      do {
        std::string key;
        if (text_.peek() != '"' || !text_.string(key) || !text_.consume(':'))
          return text_.fail("expected a member");
        // Keys matching no member that passes the filter are skipped unread.
        std::size_t index = member_index(shape, members, key, filter);
        if (index == members.size()) {
          if (!text_.skip_value(depth)) return false;
          continue;
        }
        Json value;
        if (!read(shape.of(members[index]), value, ValuePath{&path, members[index].name}, depth + 1,
                  MemberFilter::kAll)) {
          return false;
        }
        // Null members are dropped, so they are absent from the result.
        if (!value.is_null()) found.emplace_back(index, std::move(value));
      } while (text_.consume(','));
      if (!text_.consume('}')) return text_.fail("expected ',' or '}'");
    }
    // Results list members in model order, whatever order the reply used.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The stable sort keeps a repeated member in reply order, so the check below keeps its first
    // occurrence. For example, {"B":1,"A":2,"B":3} with model order A, B gives {"A":2,"B":1}.
    out = Json::object();
    out.get_ref<Json::object_t&>().reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (i > 0 && found[i].first == found[i - 1].first) continue;  // a repeated member: the first counts
      append_member(out, members[found[i].first].name) = std::move(found[i].second);
    }
    return true;
  }

  // A linear search by wire name. Returns `members.size()` when no member matches.
  static std::size_t member_index(const ShapeRef& shape, const std::vector<RefInfo>& members,
                                  std::string_view key, MemberFilter filter) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      ShapeRef member = shape.of(members[i]);
      if (in_body(member, filter) && member.location_name(members[i].name) == key) return i;
    }
    return members.size();
  }

  bool read_list(const ShapeRef& shape, Json& out, const ValuePath& path, int depth) {
    if (text_.peek() != '[') return mismatch(shape, path, depth);
    text_.consume('[');
    // Null items stay in the list as null entries, since `read` stores null for them.
    out = Json::array();
    if (text_.consume(']')) return true;
    auto& items = out.get_ref<Json::array_t&>();
    ShapeRef member = shape.member();
    do {
      items.emplace_back();
      if (!read(member, items.back(), ValuePath{&path, {}, static_cast<long>(items.size() - 1)}, depth + 1,
                MemberFilter::kAll)) {
        return false;
      }
    } while (text_.consume(','));
    return text_.consume(']') || text_.fail("expected ',' or ']'");
  }

  bool read_map(const ShapeRef& shape, Json& out, const ValuePath& path, int depth) {
    if (text_.peek() != '{') return mismatch(shape, path, depth);
    text_.consume('{');
    out = Json::object();
    if (text_.consume('}')) return true;
    ShapeRef item = shape.value();
    do {
      std::string key;
      if (text_.peek() != '"' || !text_.string(key) || !text_.consume(':'))
        return text_.fail("expected a member");
      Json value;
      if (!read(item, value, ValuePath{&path, key}, depth + 1, MemberFilter::kAll)) return false;
      if (!value.is_null()) append_member(out, key) = std::move(value);  // maps are dense: null is no entry
    } while (text_.consume(','));
    return text_.consume('}') || text_.fail("expected ',' or '}'");
  }

  bool read_scalar(const ShapeRef& shape, Json& out, const ValuePath& path, int depth) {
    Json wire;
    if (!text_.value(wire, depth)) return false;
    ShapeType type = shape.kind();
    // Numeric timestamps are read as epoch seconds and stored in the result's timestamp form.
    if (type == ShapeType::kTimestamp && wire.is_number()) {
      out = format_result(timestamp_from_epoch(wire.get<double>()));
      return true;
    }
    // Floats are rounded to the nearest whole number, halves away from zero: 2.5 gives 3 and -2.5
    // gives -3.
    if (shape.is_integer() && wire.is_number()) {
      out = wire.is_number_float() ? Json(static_cast<long long>(std::llround(wire.get<double>())))
                                   : std::move(wire);
      return true;
    }
    // A string shape accepts any non-structured wire value unchanged, so a number such as 5 stays
    // a number.
    if ((shape.is_float() && wire.is_number()) || (type == ShapeType::kBoolean && wire.is_boolean()) ||
        (type == ShapeType::kString && !wire.is_structured())) {
      out = std::move(wire);
      return true;
    }
    // Remaining string values are converted by `scalar_from_text` for the shape. Anything still
    // unmatched fails, showing the value and the shape's type.
    if (wire.is_string() && scalar_from_text(shape, wire.get_ref<const std::string&>(), out)) return true;
    return fail(path, wire, shape.type());
  }

  JsonTextReader text_;
  std::string& error_;
};

}  // namespace

// Each call uses its own reader, and `error` is written only on failure.
bool json_to_result(const ShapeRef& shape, std::string_view text, Json& out, std::string& error,
                    MemberFilter filter) {
  ShapedReader reader(text, error);
  return reader.document(shape, out, filter);
}

}  // namespace aws::protocol_detail

/*
 * Maps rest-json and rest-xml inputs onto HTTP and reads replies back. rest_request sorts each
 * non-null input member by its location. URI labels are substituted into the requestUri template,
 * query members are gathered by QueryBuilder, and headers are appended directly. request_body then
 * writes either the payload member or the body-located members through json_body or xml_body.
 * rest_result works the other way: bound_members reads the status code and headers first. After
 * that, either the body members are merged into the result or the payload member is read from the
 * whole body.
 */
#include "kestro_core/cloud/aws/protocol/rest_binding.h"

#include <map>
#include <set>
#include <vector>

#include "kestro_core/cloud/aws/protocol/json_codec.h"
#include "kestro_core/cloud/aws/protocol/scalars.h"
#include "kestro_core/cloud/aws/protocol/wire_text.h"
#include "kestro_core/cloud/aws/protocol/xml_codec.h"

namespace aws::protocol_detail {

namespace {

bool is_xml(const ServiceModel& model) { return model.protocol() == "rest-xml"; }

// "a=1&b" -> (a, 1), (b, "").
void add_constant_query(std::string_view text, std::vector<std::pair<std::string, std::string>>& query) {
  // Example: "a=1&&b" gives (a, 1) and (b, ""). Empty pieces are skipped and nothing is
  // percent-decoded.
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    auto eq = part.find('=');
    if (!part.empty()) {
      query.emplace_back(std::string(part.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : std::string(part.substr(eq + 1)));
    }
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
  }
}

// Header list item: quoted when it holds a comma or a double quote.
std::string header_list_item(const std::string& text) {
  // Example: b,c is sent as "b,c" and a"b as "a\"b". Text with neither character is sent bare.
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string header_text(const ShapeRef& shape, const Json& value) {
  std::string_view type = shape.type();
  // List items are joined with ", " and nulls are skipped. String items are quoted when needed;
  // other items go through this function again, so ["a", "b,c"] gives a, "b,c".
  if (type == "list") {
    std::string out;
    ShapeRef member = shape.member();
    for (const auto& item : value) {
      if (item.is_null()) continue;
      if (!out.empty()) out += ", ";
      out +=
          member.type() == "string" ? header_list_item(item.get<std::string>()) : header_text(member, item);
    }
    return out;
  }
  if (type == "string" && shape.flag("jsonvalue")) {
    // A jsonvalue string travels as base64 of its JSON text. That text is used as is when the
    // value is a string, and dumped otherwise.
    return base64_encode(value.is_string() ? value.get<std::string>() : value.dump());
  }
  if (type == "timestamp") {
    Timestamp ts = input_timestamp(value);
    ts.micros = 0;  // headers carry whole seconds, in every format
    return timestamp_to_text(shape, ts, "rfc822");
  }
  // Other scalars default to the rfc822 timestamp format, as timestamps do above.
  return scalar_to_text(shape, value, "rfc822");
}

// Query parameters gathered by name: named members win over the entries of a map member.
class QueryBuilder {
 public:
  // Recording the name makes later map entries with the same name be ignored. set also replaces a
  // map entry that was added earlier under that name.
  void add_named(const std::string& name, std::vector<std::string> values) {
    named_.insert(name);
    set(name, std::move(values));
  }
  void add_from_map(const std::string& name, std::vector<std::string> values) {
    if (!named_.count(name)) set(name, std::move(values));
  }
  void append_to(std::vector<std::pair<std::string, std::string>>& query) const {
    for (const auto& [name, values] : entries_) {
      for (const auto& value : values) query.emplace_back(name, value);
    }
  }

 private:
  // The linear search keeps parameters in first-seen order, and a replaced entry keeps its
  // original place.
  void set(const std::string& name, std::vector<std::string> values) {
    for (auto& entry : entries_) {
      if (entry.first == name) {
        entry.second = std::move(values);
        return;
      }
    }
    entries_.emplace_back(name, std::move(values));
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
  std::set<std::string> named_;
};

void bind_query(const ShapeRef& member, const std::string& name, const Json& value, QueryBuilder& query) {
  std::string_view type = member.type();
  // A map spreads into one parameter per key, and a list-valued entry repeats its key: {"a": ["1",
  // "2"]} gives a=1 and a=2. A list member repeats its own name.
  if (type == "map") {
    for (const auto& [key, entry] : value.items()) {
      std::vector<std::string> values;
      if (entry.is_array()) {
        for (const auto& item : entry)
          values.push_back(scalar_to_text(member.value().member(), item, "iso8601"));
      } else {
        values.push_back(scalar_to_text(member.value(), entry, "iso8601"));
      }
      query.add_from_map(key, std::move(values));
    }
  } else if (type == "list") {
    std::vector<std::string> values;
    for (const auto& item : value) values.push_back(scalar_to_text(member.member(), item, "iso8601"));
    query.add_named(name, std::move(values));
  } else {
    query.add_named(name, {scalar_to_text(member, value, "iso8601")});
  }
}

bool render_path(std::string_view template_path,
                 const std::map<std::string, std::string, std::less<>>& labels, std::string& path,
                 std::string& error) {
  // Text between labels is copied as it is, and each {Label} is replaced by its percent-encoded
  // value. A label ending in '+' is looked up without the '+' and passes percent_encode's greedy
  // flag. A label with no value fails the whole request.
  path.clear();
  while (!template_path.empty()) {
    auto open = template_path.find('{');
    path += template_path.substr(0, open);
    if (open == std::string_view::npos) break;
    auto close = template_path.find('}', open);
    if (close == std::string_view::npos) break;
    std::string_view label = template_path.substr(open + 1, close - open - 1);
    bool greedy = !label.empty() && label.back() == '+';
    if (greedy) label.remove_suffix(1);
    auto it = labels.find(label);
    if (it == labels.end()) {
      error = "Missing required parameter in input: \"" + std::string(label) + "\" (URI label)";
      return false;
    }
    path += percent_encode(it->second, greedy);
    template_path = template_path.substr(close + 1);
  }
  return true;
}

bool is_raw_payload(const ShapeRef& member) {
  std::string_view type = member.type();
  return type == "blob" || type == "string";
}

std::string raw_payload(const ShapeRef& member, const Json& value) {
  // A blob value arrives as base64 text and is sent as the decoded bytes; a string payload is sent
  // as its text.
  if (member.type() == "blob") return base64_decode(value.get<std::string>()).value_or(std::string());
  return value.get<std::string>();
}

// The element name of a structure written as a whole body: an XML name given on the payload member,
// else the shape's own locationName, else the shape name. Converted models repeat the member name as
// its locationName; that is no XML name of its own.
std::string root_name(const ShapeRef& shape, std::string_view member_name = {}) {
  // own_name, the name on the member reference, counts only when it differs from the payload
  // member's name. Example: a payload member Config whose reference also says Config falls back to
  // the target's locationName, else to its shape name.
  std::string_view own = shape.info->own_name;
  if (!own.empty() && !member_name.empty() && own != member_name) return std::string(own);
  auto definition = shape.target().definition->find("locationName");
  bool named = definition != shape.target().definition->end() && definition->is_string();
  return named ? definition->get<std::string>() : std::string(shape.name());
}

// Body of the request, and its media type when the input sets none. An absent structure payload sends
// nothing; without a payload member, the body holds the members that have no HTTP location (rest-json
// sends "{}" when the operation has such members and none is set).
std::string request_body(const ServiceModel& model, const ShapeRef& input_shape, const Json& input,
                         std::string& media_type) {
  std::string_view payload = input_shape.text_trait("payload");
  if (!payload.empty()) {
    ShapeRef member = input_shape.member_named(payload);
    auto it = input.find(payload);
    if (it == input.end() || it->is_null()) {
      // An unset structure payload is still an (empty) JSON document; an unset union is nothing.
      if (is_xml(model) || is_raw_payload(member) || member.flag("union")) return {};
      media_type = "application/json";
      return "{}";
    }
    if (is_raw_payload(member)) {
      media_type = member.type() == "blob" ? "application/octet-stream" : "text/plain";
      return raw_payload(member, *it);
    }
    media_type = is_xml(model) ? "application/xml" : "application/json";
    if (is_xml(model)) return xml_body(member, *it, root_name(member, payload));
    return json_body(member, *it);
  }
  bool has_body_member = false, body_value = false;
  // An operation whose members are all bound to the URI, query or headers sends no body at all.
  for (const RefInfo& member : input_shape.members()) {
    if (member.location != Location::kBody) continue;
    has_body_member = true;
    auto it = input.find(member.name);
    body_value = body_value || (it != input.end() && !it->is_null());
  }
  if (!has_body_member || (!body_value && is_xml(model))) return {};
  media_type = is_xml(model) ? "application/xml" : "application/json";
  if (is_xml(model)) return xml_body(input_shape, input, root_name(input_shape), MemberFilter::kBodyOnly);
  return json_body(input_shape, input, MemberFilter::kBodyOnly);
}

}  // namespace

bool rest_request(const ServiceModel& model, const Json& operation, const ShapeRef& input_shape,
                  const Json& input, HttpRequest& request, std::string& error) {
  const Json& http = operation.contains("http") ? operation["http"] : Json::object();
  request.method = http.value("method", "POST");
  std::string uri = http.value("requestUri", "/");
  // Example: "/{Bucket}?tagging" splits into the path template "/{Bucket}" and the constant query
  // "tagging", which is sent as tagging with an empty value.
  auto question = uri.find('?');
  std::map<std::string, std::string, std::less<>> labels;
  QueryBuilder query;
  bool content_type_set = false;
  if (input_shape && input.is_object()) {
    // Members are handled in input order, which sets the order of headers and of query parameters.
    // Body members are left to request_body.
    for (const auto& [name, value] : input.items()) {
      if (value.is_null()) continue;
      ShapeRef member = input_shape.member_named(name);
      Location location = member.location();
      if (location == Location::kBody) continue;
      std::string wire_name(member.location_name(name));
      if (location == Location::kUri) {
        // Labels are keyed by wire name, the name that appears in the template's braces.
        labels[wire_name] = scalar_to_text(member, value, "iso8601");
      } else if (location == Location::kQueryString) {
        bind_query(member, wire_name, value, query);
      } else if (location == Location::kHeader) {
        // A Content-Type bound from the input (compared with same_name) keeps the default media
        // type from being added.
        content_type_set = content_type_set || same_name(wire_name, "Content-Type");
        request.headers.emplace_back(wire_name, header_text(member, value));
      } else if (location == Location::kHeaders) {
        // Each map key is appended to the member's locationName: prefix x-amz-meta- and key color
        // give the header x-amz-meta-color.
        for (const auto& [suffix, item] : value.items())
          request.headers.emplace_back(wire_name + suffix, item.get<std::string>());
      }
    }
  }
  // The path is rendered only after every member has been seen, because labels may come in any
  // input order.
  if (!render_path(std::string_view(uri).substr(0, question), labels, request.path, error)) return false;
  if (question != std::string::npos)
    add_constant_query(std::string_view(uri).substr(question + 1), request.query);
  // Constant query pairs come before member-bound ones.
  query.append_to(request.query);
  if (!input_shape) return true;
  std::string media_type;
  // A null input is read as an empty object here as well.
  request.body = request_body(model, input_shape, input.is_object() ? input : Json::object(), media_type);
  if (!media_type.empty() && !content_type_set) request.headers.emplace_back("Content-Type", media_type);
  return true;
}

namespace {

// Splits a header list on commas outside double quotes, unquoting quoted items. HTTP dates hold a
// comma themselves ("Mon, 16 Dec 2019 ..."), so a timestamp list joins the weekday back on.
std::vector<std::string> split_header_list(std::string_view text, bool timestamps) {
  // Example: a, "b,c" , d gives a, b,c and d. Unquoted items are trimmed of spaces. Quoted items
  // keep their spaces but lose their quotes and backslash escapes. Anything after a closing quote,
  // up to the next comma, is dropped.
  std::vector<std::string> items;
  std::string current;
  bool quoted = false, was_quoted = false;
  auto finish = [&] {
    std::string item = current;
    if (!was_quoted) {
      while (!item.empty() && item.front() == ' ') item.erase(0, 1);
      while (!item.empty() && item.back() == ' ') item.pop_back();
    }
    items.push_back(item);
    current.clear();
    was_quoted = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted && c == '\\' && i + 1 < text.size()) {
      current += text[++i];
    } else if (c == '"') {
      quoted = !quoted;
      was_quoted = true;
      // An opening quote discards any text already collected for the same item.
      if (quoted) current.clear();
    } else if (c == ',' && !quoted) {
      finish();
    } else if (quoted || !was_quoted) {
      current += c;
    }
  }
  finish();
  if (!timestamps) return items;
  std::vector<std::string> joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A three-character piece, such as the weekday of an HTTP date, is joined back to the piece
    // after it, and the comma the split removed is restored.
    if (items[i].size() == 3 && i + 1 < items.size()) {
      joined.push_back(items[i] + ", " + items[i + 1]);
      ++i;
    } else {
      joined.push_back(items[i]);
    }
  }
  return joined;
}

bool header_value(const ShapeRef& member, std::string_view text, Json& out) {
  // Each split item is read with the list's item shape, and a single item that does not read fails
  // the whole header.
  if (member.type() == "list") {
    ShapeRef item = member.member();
    out = Json::array();
    for (const auto& piece : split_header_list(text, item.type() == "timestamp")) {
      Json element;
      if (!scalar_from_text(item, piece, element)) return false;
      out.push_back(std::move(element));
    }
    return true;
  }
  if (member.type() == "string" && member.flag("jsonvalue")) {
    auto decoded = base64_decode(text);  // the JSON text itself, as the member is a string
    if (decoded) out = *decoded;
    return decoded.has_value();
  }
  return scalar_from_text(member, text, out);
}

bool bound_members(const ShapeRef& output_shape, const HttpResponse& response, Json& out,
                   std::string& error) {
  // Only status-code, header and prefix-header members are read here; body members are handled by
  // rest_result afterwards.
  for (const RefInfo& info : output_shape.members()) {
    ShapeRef member = output_shape.of(info);
    std::string name(info.name);
    Location location = info.location;
    if (location == Location::kStatusCode) {
      out[name] = response.status;
    } else if (location == Location::kHeader) {
      std::string_view header = member.location_name(name);
      const std::string* text = header_named(response.headers, header);
      // A header the reply lacks leaves the member absent.
      if (text == nullptr) continue;
      if (!header_value(member, *text, out[name])) {
        error = "unreadable header " + std::string(header) + " for member " + name;
        return false;
      }
    } else if (location == Location::kHeaders) {
      // Without a locationName the prefix is empty and every header becomes an entry. Each entry
      // is keyed by the header name after the prefix. Names and values must be UTF-8 because they
      // become document text.
      std::string_view prefix = member.location_name("");
      Json map = Json::object();
      for (const auto& [header, value] : response.headers) {
        if (header.size() < prefix.size() ||
            !same_name(std::string_view(header).substr(0, prefix.size()), prefix)) {
          continue;
        }
        if (!valid_utf8(header) || !valid_utf8(value)) {
          // The header name is cut to 60 characters in the message.
          error = "header " + header.substr(0, 60) + " is not UTF-8 text";
          return false;
        }
        map[header.substr(prefix.size())] = value;
      }
      out[name] = std::move(map);
    }
  }
  return true;
}

bool body_value(const ServiceModel& model, const ShapeRef& shape, const std::string& body, Json& out,
                std::string& error, MemberFilter filter) {
  // An empty body gives an empty object in both formats.
  if (is_xml(model)) {
    if (body.empty()) {
      out = Json::object();
      return true;
    }
    pugi::xml_document doc;
    if (!parse_xml(body, doc, error)) return false;
    return xml_to_result(shape, doc.document_element(), out, error, filter);
  }
  if (body.empty()) {
    out = Json::object();
    return true;
  }
  return json_to_result(shape, body, out, error, filter);
}

}  // namespace

bool rest_result(const ServiceModel& model, const ShapeRef& output_shape, const HttpResponse& response,
                 Json& out, std::string& error) {
  out = Json::object();
  if (!output_shape) return true;
  if (!bound_members(output_shape, response, out, error)) return false;
  std::string_view payload = output_shape.text_trait("payload");
  if (payload.empty()) {
    Json body;
    if (!body_value(model, output_shape, response.body, body, error, MemberFilter::kBodyOnly)) return false;
    // Body members are merged after the bound ones, so a body member replaces a bound member of
    // the same name.
    for (auto& [name, value] : body.items()) out[name] = std::move(value);
    return true;
  }
  ShapeRef member = output_shape.member_named(payload);
  std::string name(payload);
  if (response.body.empty()) return true;  // no payload: the member is absent
  if (member.type() == "blob") {
    // The raw body is turned back into base64 text, the form documents use for blobs.
    out[name] = base64_encode(response.body);
  } else if (member.type() == "string") {
    if (!valid_utf8(response.body)) {
      error = "payload " + name + " is not UTF-8 text";
      return false;
    }
    out[name] = response.body;
  } else if (!body_value(model, member, response.body, out[name], error, MemberFilter::kAll)) {
    return false;
  }
  return true;
}

}  // namespace aws::protocol_detail

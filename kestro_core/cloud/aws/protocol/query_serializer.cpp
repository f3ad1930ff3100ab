/*
 * Flattens an input document into the form parameters of the ec2 and query protocols.
 * query_parameters puts Action and Version first. QueryWriter then walks shape and value together
 * through structures, lists and maps, growing a dotted name as it goes. It appends one pair per
 * scalar to the shared FormParams, in input order. form_encode joins the pairs into the request
 * body.
 */
#include "kestro_core/cloud/aws/protocol/query_serializer.h"

#include <cctype>

#include "kestro_core/cloud/aws/protocol/scalars.h"
#include "kestro_core/cloud/aws/protocol/wire_text.h"

namespace aws::protocol_detail {

namespace {

class QueryWriter {
 public:
  // out is held by reference and must outlive the writer.
  QueryWriter(bool ec2, FormParams& out) : ec2_(ec2), out_(out) {}

  void write(const ShapeRef& shape, const Json& value, const std::string& prefix) {
    switch (shape.kind()) {
      case ShapeType::kStructure:
        return write_structure(shape, value, prefix);
      case ShapeType::kList:
        return write_list(shape, value, prefix);
      case ShapeType::kMap:
        return write_map(shape, value, prefix);
      default:
        break;
    }
    // Scalars are passed iso8601 as the default timestamp format.
    out_.emplace_back(prefix, scalar_to_text(shape, value, "iso8601"));
  }

 private:
  // The name a member takes: its locationName, else its member name; ec2 prefers queryName and
  // writes the first letter upper-case.
  std::string serialized_name(const ShapeRef& shape, const std::string& fallback) const {
    if (!ec2_) return std::string(shape.location_name(fallback));
    std::string_view query_name = shape.text_trait("queryName");
    if (!query_name.empty()) return std::string(query_name);
    std::string name(shape.location_name(fallback));
    if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
  }

  // Null members are left out. A nested name joins the parent prefix with a dot, so Name under
  // "Filter.1" becomes "Filter.1.Name", while a top-level member takes no prefix.
  void write_structure(const ShapeRef& shape, const Json& value, const std::string& prefix) {
    for (const auto& [name, member_value] : value.items()) {
      if (member_value.is_null()) continue;
      ShapeRef member = shape.member_named(name);
      std::string member_prefix = serialized_name(member, name);
      if (!prefix.empty()) member_prefix = prefix + "." + member_prefix;
      write(member, member_value, member_prefix);
    }
  }

  void write_list(const ShapeRef& shape, const Json& value, const std::string& prefix) {
    ShapeRef member = shape.member();
    std::string list_prefix;
    // ec2 numbers items directly under the member name, and writes nothing for an empty list
    // because the loop below never runs.
    if (ec2_) {
      list_prefix = prefix;
    } else if (value.empty()) {
      out_.emplace_back(prefix, "");  // the query protocol sends an empty list as an empty value
      return;
    } else if (shape.flattened()) {
      list_prefix = prefix;  // the items repeat under the member's own name
    } else {
      list_prefix = prefix + "." + std::string(member.location_name("member"));
    }
    // Items are numbered from 1: query gives "Subnets.member.1", "Subnets.member.2", and ec2 gives
    // "Subnets.1".
    std::size_t index = 1;
    for (const auto& element : value) {
      write(member, element, list_prefix + "." + std::to_string(index++));
    }
  }

  void write_map(const ShapeRef& shape, const Json& value, const std::string& prefix) {
    // Each entry writes two pairs, the JSON key and the value, under "key" and "value" or their
    // locationNames. Example: "Attributes.entry.1.key" and "Attributes.entry.1.value"; a flattened
    // map leaves out ".entry".
    std::string base = shape.flattened() ? prefix : prefix + ".entry";
    ShapeRef key = shape.key(), item = shape.value();
    std::string key_suffix(key.location_name("key")), value_suffix(item.location_name("value"));
    std::size_t index = 1;
    for (const auto& [name, entry] : value.items()) {
      std::string entry_prefix = base + "." + std::to_string(index++) + ".";
      out_.emplace_back(entry_prefix + key_suffix, name);
      write(item, entry, entry_prefix + value_suffix);
    }
  }

  bool ec2_;
  FormParams& out_;
};

}  // namespace

FormParams query_parameters(const ServiceModel& model, const std::string& operation,
                            const ShapeRef& input_shape, const Json& input) {
  FormParams params;
  params.emplace_back("Action", operation);
  params.emplace_back("Version", model.api_version());
  if (input_shape && input.is_object()) {
    QueryWriter writer(model.protocol() == "ec2", params);
    writer.write(input_shape, input, "");
  }
  return params;
}

// An empty value is still written as "Name=", which is how query sends an empty list.
std::string form_encode(const FormParams& params) {
  std::string body;
  for (const auto& [name, value] : params) {
    if (!body.empty()) body += '&';
    body += percent_encode(name);
    body += '=';
    body += percent_encode(value);
  }
  return body;
}

}  // namespace aws::protocol_detail

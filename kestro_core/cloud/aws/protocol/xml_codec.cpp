#include "kestro_core/cloud/aws/protocol/xml_codec.h"

#include <vector>

#include "kestro_core/cloud/aws/protocol/scalars.h"
#include "kestro_core/cloud/aws/protocol/wire_text.h"

namespace aws::protocol_detail {

std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string element_text(const pugi::xml_node& node) {
  std::string text;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) break;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

pugi::xml_node child_named(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && local_name(child) == name) return child;
  }
  return {};
}

bool parse_xml(const std::string& body, pugi::xml_document& doc, std::string& error) {
  unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
  pugi::xml_parse_result result = doc.load_buffer(body.data(), body.size(), options, pugi::encoding_utf8);
  if (!result) {
    error = std::string(result.description()) + " at offset " + std::to_string(result.offset);
    return false;
  }
  if (!doc.document_element()) {
    error = "no root element";
    return false;
  }
  return true;
}

namespace {

bool is_bound_elsewhere(const ShapeRef& member) {
  std::string_view location = member.text_trait("location");
  return location == "header" || location == "headers" || location == "statusCode";
}

// A member is named by its own locationName, else by its member name; a flattened list repeats its
// items under that name too. (A target shape's locationName names a whole document, never a member.)
std::string_view own_location_name(const ShapeRef& member, std::string_view fallback) {
  auto it = member.ref->find("locationName");
  return it != member.ref->end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                                    : fallback;
}

class XmlReader {
 public:
  explicit XmlReader(std::string& error) : error_(error) {}

  // `nodes` holds one element, or, for a flattened list or map, every element of the member's name.
  bool read(const ShapeRef& shape, const std::vector<pugi::xml_node>& nodes, Json& out,
            const std::string& path, MemberFilter filter) {
    std::string_view type = shape.type();
    if (type == "list") return read_list(shape, nodes, out, path);
    if (type == "map") return read_map(shape, nodes, out, path);
    if (type == "structure") return read_structure(shape, nodes.front(), out, path, filter);
    std::string text = element_text(nodes.front());
    if (scalar_from_text(shape, text, out)) return true;
    error_ = "unexpected value \"" + text.substr(0, 60) + "\" for " + std::string(type) + " member " + path;
    return false;
  }

 private:
  bool read_structure(const ShapeRef& shape, const pugi::xml_node& node, Json& out, const std::string& path,
                      MemberFilter filter) {
    out = Json::object();
    const Json* members = shape.members();
    if (members == nullptr) return true;
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_element) children.push_back(child);
    }
    std::vector<pugi::xml_node> matches;
    for (const auto& [name, ref] : members->items()) {
      ShapeRef member = resolve(*shape.model, ref);
      if (filter == MemberFilter::kBodyOnly && is_bound_elsewhere(member)) continue;
      if (member.flag("xmlAttribute")) {
        read_attribute(member, node, name, out);
        continue;
      }
      std::string_view xml_name = own_location_name(member, name);
      bool all = member.flag("flattened");
      matches.clear();
      for (const auto& child : children) {
        if (local_name(child) != xml_name) continue;
        matches.push_back(child);
        if (!all) break;
      }
      if (matches.empty()) continue;
      std::string member_path = path.empty() ? name : path + "." + name;
      if (!read(member, matches, out[name], member_path, MemberFilter::kAll)) return false;
    }
    return true;
  }

  static void read_attribute(const ShapeRef& member, const pugi::xml_node& node, const std::string& name,
                             Json& out) {
    std::string_view wanted = member.location_name(name);
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute;
         attribute = attribute.next_attribute()) {
      if (wanted == attribute.name()) {
        out[name] = attribute.value();
        return;
      }
    }
  }

  bool read_list(const ShapeRef& shape, const std::vector<pugi::xml_node>& nodes, Json& out,
                 const std::string& path) {
    out = Json::array();
    ShapeRef member = shape.member();
    std::vector<pugi::xml_node> items;
    if (shape.flag("flattened")) {
      items = nodes;
    } else {
      for (pugi::xml_node child = nodes.front().first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) items.push_back(child);
      }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      Json element;
      if (!read(member, {items[i]}, element, path + "[" + std::to_string(i) + "]", MemberFilter::kAll)) {
        return false;
      }
      out.push_back(std::move(element));
    }
    return true;
  }

  bool read_map(const ShapeRef& shape, const std::vector<pugi::xml_node>& nodes, Json& out,
                const std::string& path) {
    out = Json::object();
    ShapeRef key = shape.key(), item = shape.value();
    std::string_view key_name = key.location_name("key"), value_name = item.location_name("value");
    std::vector<pugi::xml_node> entries;
    if (shape.flag("flattened")) {
      entries = nodes;
    } else {
      for (pugi::xml_node child = nodes.front().first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) entries.push_back(child);
      }
    }
    for (const auto& entry : entries) {
      pugi::xml_node key_node = child_named(entry, key_name), value_node = child_named(entry, value_name);
      std::string entry_key = key_node ? element_text(key_node) : std::string();
      Json& slot = out[entry_key];
      if (value_node && !read(item, {value_node}, slot, path + "." + entry_key, MemberFilter::kAll))
        return false;
    }
    return true;
  }

  std::string& error_;
};

class XmlWriter {
 public:
  void element(const ShapeRef& shape, const Json& value, std::string_view name, MemberFilter filter) {
    std::string_view type = shape.type();
    if (type == "structure") return structure(shape, value, name, filter);
    if (type == "list") return list(shape, value, name);
    if (type == "map") return map(shape, value, name);
    open(name, namespace_attribute(shape));
    if (type == "boolean") {
      out_ += value.get<bool>() ? "true" : "false";
    } else {
      append_xml_text(out_, scalar_to_text(shape, value, "iso8601"));
    }
    close(name);
  }

  std::string take() { return std::move(out_); }

 private:
  static std::string namespace_attribute(const ShapeRef& shape) {
    const Json* ns = shape.trait("xmlNamespace");
    if (ns == nullptr) return {};
    std::string attribute = " xmlns";
    std::string uri;
    if (ns->is_string()) {
      uri = ns->get<std::string>();
    } else if (ns->is_object()) {
      if (ns->contains("prefix") && (*ns)["prefix"].is_string())
        attribute += ":" + (*ns)["prefix"].get<std::string>();
      if (ns->contains("uri") && (*ns)["uri"].is_string()) uri = (*ns)["uri"].get<std::string>();
    }
    attribute += "=\"";
    append_xml_attribute(attribute, uri);
    return attribute + "\"";
  }

  void open(std::string_view name, const std::string& attributes) {
    out_ += '<';
    out_ += name;
    out_ += attributes;
    out_ += '>';
  }

  void close(std::string_view name) {
    out_ += "</";
    out_ += name;
    out_ += '>';
  }

  void structure(const ShapeRef& shape, const Json& value, std::string_view name, MemberFilter filter) {
    std::string attributes = namespace_attribute(shape);
    XmlWriter children;
    for (const auto& [member_name, member_value] : value.items()) {
      ShapeRef member = shape.member_named(member_name);
      if (member_value.is_null()) continue;
      if (filter == MemberFilter::kBodyOnly && member.trait("location") != nullptr) continue;
      std::string_view xml_name = own_location_name(member, member_name);
      if (member.flag("xmlAttribute")) {
        attributes += ' ';
        attributes += xml_name;
        attributes += "=\"";
        append_xml_attribute(attributes, scalar_to_text(member, member_value, "iso8601"));
        attributes += '"';
        continue;
      }
      children.element(member, member_value, xml_name, MemberFilter::kAll);
    }
    open(name, attributes);
    out_ += children.out_;
    close(name);
  }

  void list(const ShapeRef& shape, const Json& value, std::string_view name) {
    ShapeRef member = shape.member();
    if (shape.flag("flattened")) {
      for (const auto& item : value) element(member, item, name, MemberFilter::kAll);
      return;
    }
    std::string item_name(member.location_name("member"));
    open(name, namespace_attribute(shape));
    for (const auto& item : value) element(member, item, item_name, MemberFilter::kAll);
    close(name);
  }

  void map(const ShapeRef& shape, const Json& value, std::string_view name) {
    ShapeRef key = shape.key(), item = shape.value();
    std::string key_name(key.location_name("key")), value_name(item.location_name("value"));
    bool flattened = shape.flag("flattened");
    if (!flattened) open(name, namespace_attribute(shape));
    for (const auto& [entry_key, entry_value] : value.items()) {
      open(flattened ? name : std::string_view("entry"), "");
      element(key, entry_key, key_name, MemberFilter::kAll);
      element(item, entry_value, value_name, MemberFilter::kAll);
      close(flattened ? name : std::string_view("entry"));
    }
    if (!flattened) close(name);
  }

  std::string out_;
};

}  // namespace

bool xml_to_result(const ShapeRef& shape, const pugi::xml_node& node, Json& out, std::string& error,
                   MemberFilter filter) {
  XmlReader reader(error);
  return reader.read(shape, {node}, out, "", filter);
}

std::string xml_body(const ShapeRef& shape, const Json& value, std::string_view root_name,
                     MemberFilter filter) {
  XmlWriter writer;
  writer.element(shape, value, root_name, filter);
  return writer.take();
}

}  // namespace aws::protocol_detail

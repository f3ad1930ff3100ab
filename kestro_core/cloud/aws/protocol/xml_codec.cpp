/*
 * Converts XML between pugixml elements and JSON values as a service shape describes them, in both
 * directions. XmlReader works by shape kind: a structure matches its child elements by local name
 * against each member's XML name, a list or map takes its items from repeated flattened elements
 * or from a wrapper's children, and a scalar is read from the element's leading text. Nested
 * structures share one stack of child entries; each level pushes its own children and cuts the
 * stack back before it returns. XmlWriter appends tags to a string, and writes a structure's
 * children into a separate writer first so that attribute members can go into the opening tag.
 */
#include "kestro_core/cloud/aws/protocol/xml_codec.h"

#include <span>
#include <vector>

#include "kestro_core/cloud/aws/protocol/scalars.h"
#include "kestro_core/cloud/aws/protocol/value_path.h"
#include "kestro_core/cloud/aws/protocol/wire_text.h"

namespace aws::protocol_detail {

// Only the part after the first colon is kept, so "s3:Key" gives "Key" and a name with no colon
// comes back unchanged. The view points into the node's storage and is valid only while the
// document lives.
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Text and CDATA children are joined until the first child element; comments and processing
// instructions are skipped. For "<A>x<![CDATA[y]]><B/>z</A>" the result is "xy". An element with
// no text gives an empty string.
std::string element_text(const pugi::xml_node& node) {
  std::string text;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) break;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

// An empty pugi node is false in a boolean test, which is how callers detect a missing child.
pugi::xml_node child_named(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && local_name(child) == name) return child;
  }
  return {};
}

bool parse_xml(const std::string& body, pugi::xml_document& doc, std::string& error) {
  // parse_ws_pcdata keeps whitespace-only text nodes, so "<Name> </Name>" reads as " " and not as
  // an empty value.
  unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
  // The buffer is always parsed as UTF-8; no encoding is detected from its content.
  pugi::xml_parse_result result = doc.load_buffer(body.data(), body.size(), options, pugi::encoding_utf8);
  if (!result) {
    // For example "Error parsing end tag at offset 42", giving the byte position the parser
    // stopped at.
    error = std::string(result.description()) + " at offset " + std::to_string(result.offset);
    return false;
  }
  // After this check callers can use document_element() without testing it.
  if (!doc.document_element()) {
    error = "no root element";
    return false;
  }
  return true;
}

namespace {

// Members filled from the reply's headers or status code; with MemberFilter::kBodyOnly they are
// skipped when reading the body.
bool is_bound_elsewhere(const ShapeRef& member) {
  Location location = member.location();
  return location == Location::kHeader || location == Location::kHeaders || location == Location::kStatusCode;
}

// The local name is computed once per child, so matching every member against the children does
// not recompute it.
struct Child {
  std::string_view name;  // local name
  pugi::xml_node node;
};

class XmlReader {
 public:
  // The error string is held by reference: the reader must not outlive it, and it is written only
  // when a scalar fails to read.
  explicit XmlReader(std::string& error) : error_(error) {}

  // `nodes` holds one element, or, for a flattened list or map, every element of the member's name.
  bool read(const ShapeRef& shape, std::span<const pugi::xml_node> nodes, Json& out, const ValuePath& path,
            MemberFilter filter) {
    // Every path into read passes at least one node, because read_structure skips members with no
    // matching element; a structure uses only the first node.
    switch (shape.kind()) {
      case ShapeType::kList:
        return read_list(shape, nodes, out, path);
      case ShapeType::kMap:
        return read_map(shape, nodes, out, path);
      case ShapeType::kStructure:
        return read_structure(shape, nodes.front(), out, path, filter);
      default:
        break;
    }
    // Scalars of any kind are read from the first node's leading text.
    std::string text = element_text(nodes.front());
    // A string member takes its text unchanged only when it is valid UTF-8; any other text goes to
    // scalar_from_text like the other kinds.
    if (shape.kind() == ShapeType::kString && valid_utf8(text)) {
      out = std::move(text);
      return true;
    }
    if (scalar_from_text(shape, text, out)) return true;
    // Only the first 60 characters of the text go into the message, followed by the shape type and
    // the member's path.
    error_ = "unexpected value \"" + text.substr(0, 60) + "\" for " + std::string(shape.type()) + " member " +
             path.text();
    return false;
  }

 private:
  // Members are named by their own locationName, else by their member name; a flattened list repeats
  // its items under that name too. (A target shape's locationName names a whole document, never a
  // member.)
  bool read_structure(const ShapeRef& shape, const pugi::xml_node& node, Json& out, const ValuePath& path,
                      MemberFilter filter) {
    // The output is reset to an object first, so an element with no matching children gives {}.
    out = Json::object();
    // The children go on a stack shared by every level, so that no level allocates its own list.
    const std::size_t first = children_.size();
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_element) children_.push_back({local_name(child), child});
    }
    const std::size_t last = children_.size();
    // The number of child elements is the size estimate; attribute members are not counted.
    out.get_ref<Json::object_t&>().reserve(last - first);
    bool ok = true;
    // Members are visited in model order, so the result follows the model and not the order of the
    // document.
    for (const RefInfo& info : shape.members()) {
      ShapeRef member = shape.of(info);
      // Only the top-level call can receive kBodyOnly; every nested read passes kAll.
      if (filter == MemberFilter::kBodyOnly && is_bound_elsewhere(member)) continue;
      if (info.xml_attribute) {
        read_attribute(member, node, info.name, out);
        continue;
      }
      // Non-flattened members take the first child of that name and ignore later duplicates;
      // flattened members collect every match in document order.
      std::string_view xml_name = member.own_location_name(info.name);
      std::vector<pugi::xml_node> matches;  // only a flattened member has more than one
      pugi::xml_node single;
      for (std::size_t i = first; i < last; ++i) {
        if (children_[i].name != xml_name) continue;
        if (!info.flattened) {
          single = children_[i].node;
          break;
        }
        matches.push_back(children_[i].node);
      }
      // A member with no matching element is left out of the result entirely rather than set to
      // null.
      if (!single && matches.empty()) continue;
      // The span points at either the local node or the vector, and both outlive the read call
      // below.
      std::span<const pugi::xml_node> nodes = single ? std::span<const pugi::xml_node>(&single, 1) : matches;
      // On failure the loop stops at once; error_ is set, and `out` keeps the members already
      // read.
      if (!read(member, nodes, append_member(out, info.name), ValuePath{&path, info.name},
                MemberFilter::kAll)) {
        ok = false;
        break;
      }
    }
    // The stack is cut back on success and on failure alike, so the enclosing level's range stays
    // correct.
    children_.resize(first);
    return ok;
  }

  // The first attribute whose full name (prefix included) equals the member's location name is
  // used. Its value is stored as a JSON string whatever the member's type. If no attribute
  // matches, the member is omitted.
  static void read_attribute(const ShapeRef& member, const pugi::xml_node& node, std::string_view name,
                             Json& out) {
    std::string_view wanted = member.location_name(name);
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute;
         attribute = attribute.next_attribute()) {
      if (wanted == attribute.name()) {
        append_member(out, name) = attribute.value();
        return;
      }
    }
  }

  // The items of a list or the entries of a map: the flattened elements themselves, else every child
  // element of the wrapper (whatever its name).
  static std::vector<pugi::xml_node> items_of(const ShapeRef& shape, std::span<const pugi::xml_node> nodes) {
    // A flattened member's nodes are already the items. Otherwise every child element of the
    // wrapper is an item, whatever its name.
    if (shape.flattened()) return {nodes.begin(), nodes.end()};
    std::vector<pugi::xml_node> items;
    for (pugi::xml_node child = nodes.front().first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_element) items.push_back(child);
    }
    return items;
  }

  bool read_list(const ShapeRef& shape, std::span<const pugi::xml_node> nodes, Json& out,
                 const ValuePath& path) {
    out = Json::array();
    ShapeRef member = shape.member();
    std::vector<pugi::xml_node> items = items_of(shape, nodes);
    out.get_ref<Json::array_t&>().reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      // A null placeholder is pushed and filled in place, and the item index goes into the path
      // for error messages.
      out.push_back(Json());
      if (!read(member, {&items[i], 1}, out.back(), ValuePath{&path, {}, static_cast<long>(i)},
                MemberFilter::kAll)) {
        return false;
      }
    }
    return true;
  }

  bool read_map(const ShapeRef& shape, std::span<const pugi::xml_node> nodes, Json& out,
                const ValuePath& path) {
    out = Json::object();
    ShapeRef key = shape.key(), item = shape.value();
    // The child names default to "key" and "value" unless the key or value shape has a
    // locationName.
    std::string_view key_name = key.location_name("key"), value_name = item.location_name("value");
    for (const pugi::xml_node& entry : items_of(shape, nodes)) {
      pugi::xml_node key_node = child_named(entry, key_name), value_node = child_named(entry, value_name);
      // An entry with no key element is stored under "".
      std::string entry_key = key_node ? element_text(key_node) : std::string();
      // operator[] inserts a null slot, so an entry with no value element gives null. An entry
      // whose key repeats is read into the same slot and replaces the earlier value.
      Json& slot = out[entry_key];
      if (value_node &&
          !read(item, {&value_node, 1}, slot, ValuePath{&path, entry_key}, MemberFilter::kAll)) {
        return false;
      }
    }
    return true;
  }

  std::string& error_;
  std::vector<Child> children_;
};

class XmlWriter {
 public:
  // A scalar is written as one element, with the shape's namespace attribute if it has one.
  void element(const ShapeRef& shape, const Json& value, std::string_view name, MemberFilter filter) {
    ShapeType type = shape.kind();
    if (type == ShapeType::kStructure) return structure(shape, value, name, filter);
    if (type == ShapeType::kList) return list(shape, value, name);
    if (type == ShapeType::kMap) return map(shape, value, name);
    open(name, namespace_attribute(shape));
    if (type == ShapeType::kBoolean) {
      // get<bool> throws a nlohmann type_error when the value is not a JSON boolean.
      out_ += value.get<bool>() ? "true" : "false";
    } else {
      // Every other scalar is converted by scalar_to_text, with "iso8601" as the format argument,
      // then escaped as element text.
      append_xml_text(out_, scalar_to_text(shape, value, "iso8601"));
    }
    close(name);
  }

  // Moves the buffer out, so a writer's text can be taken only once.
  std::string take() { return std::move(out_); }

 private:
  // No trait gives an empty string. A string trait gives ` xmlns="uri"`, and an object with a
  // prefix gives ` xmlns:p="uri"`. An object without a string uri gives an empty URI. The leading
  // space lets the result follow the tag name directly.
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

  // `attributes` must begin with a space, as namespace_attribute and structure build it.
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

  // The children go into a separate writer because an attribute member found later in the loop
  // still has to go into the opening tag.
  void structure(const ShapeRef& shape, const Json& value, std::string_view name, MemberFilter filter) {
    std::string attributes = namespace_attribute(shape);
    XmlWriter children;
    // Members are written in the value's own insertion order, not in model order.
    for (const auto& [member_name, member_value] : value.items()) {
      ShapeRef member = shape.member_named(member_name);
      // Null members produce neither an element nor an attribute.
      if (member_value.is_null()) continue;
      // The writer keeps only members located in the body, so it also drops URI and query members;
      // the reader skips only header and status members.
      if (filter == MemberFilter::kBodyOnly && member.location() != Location::kBody) continue;
      std::string_view xml_name = member.own_location_name(member_name);
      // Written as ` name="escaped text"`, with the same scalar conversion as element text.
      if (member.info->xml_attribute) {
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
    // Flattened lists have no wrapper: each item repeats the list's own name, as in
    // <Tag>a</Tag><Tag>b</Tag>.
    if (shape.flattened()) {
      for (const auto& item : value) element(member, item, name, MemberFilter::kAll);
      return;
    }
    // Items inside a wrapper are named "member" unless the member shape has a locationName.
    std::string item_name(member.location_name("member"));
    open(name, namespace_attribute(shape));
    for (const auto& item : value) element(member, item, item_name, MemberFilter::kAll);
    close(name);
  }

  void map(const ShapeRef& shape, const Json& value, std::string_view name) {
    ShapeRef key = shape.key(), item = shape.value();
    std::string key_name(key.location_name("key")), value_name(item.location_name("value"));
    bool flattened = shape.flattened();
    // Unflattened maps give <name><entry><key/><value/></entry></name>; flattened maps repeat
    // <name><key/><value/></name> for each entry with no wrapper.
    if (!flattened) open(name, namespace_attribute(shape));
    for (const auto& [entry_key, entry_value] : value.items()) {
      open(flattened ? name : std::string_view("entry"), "");
      // The string key is turned into a JSON string and written through the key shape like any
      // scalar.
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
  // The path starts empty, so error paths name members from the top-level shape down.
  return reader.read(shape, {&node, 1}, out, ValuePath{}, filter);
}

std::string xml_body(const ShapeRef& shape, const Json& value, std::string_view root_name,
                     MemberFilter filter) {
  XmlWriter writer;
  // The root element is named by `root_name`; the shape's own name is not used for it.
  writer.element(shape, value, root_name, filter);
  return writer.take();
}

}  // namespace aws::protocol_detail

// XML of the ec2, query and rest-xml protocols, by shape: reading a reply element into a result value,
// and writing a rest-xml request body. Element names are matched without their namespace prefix.
// Lists are wrapped ("<Items><member>..</member></Items>", any child name) unless flattened (the items
// repeat in the parent); maps hold "<entry><key/><value/></entry>" (or repeat flattened).
// Internal to the protocol layer. Pure functions; thread-safe.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "kestro_core/cloud/aws/protocol/json_codec.h"
#include "kestro_core/cloud/aws/protocol/shape_ref.h"

namespace aws::protocol_detail {

// The element's name without a namespace prefix.
std::string_view local_name(const pugi::xml_node& node);
// The text before the element's first child element (CDATA included), as XML parsers report it.
std::string element_text(const pugi::xml_node& node);
// The first child element of that local name, or an empty node.
pugi::xml_node child_named(const pugi::xml_node& node, std::string_view name);

// Parses a reply body; whitespace-only text is kept (it can be a value). False on malformed XML, with
// the parser's description in `error`.
bool parse_xml(const std::string& body, pugi::xml_document& doc, std::string& error);

// Reads `node` as a value of `shape` into `out`. False with `error` naming the member when a scalar
// does not read. With MemberFilter::kBodyOnly, members bound to headers or the status are skipped.
bool xml_to_result(const ShapeRef& shape, const pugi::xml_node& node, Json& out, std::string& error,
                   MemberFilter filter = MemberFilter::kAll);

// A rest-xml body: `value` (checked input) written as the element `root_name` of `shape`.
std::string xml_body(const ShapeRef& shape, const Json& value, std::string_view root_name,
                     MemberFilter filter = MemberFilter::kAll);

}  // namespace aws::protocol_detail

// ValuePath: where a value sits in a document ("Filters[0].Name"), as a chain of steps on the stack of
// the recursive codecs; the text is made only when a message needs it. Internal to the protocol layer.
#pragma once

#include <string>
#include <string_view>

namespace aws::protocol_detail {

struct ValuePath {
  const ValuePath* up = nullptr;
  std::string_view name;  // a member name or map key
  long index = -1;        // a list index, when not negative

  std::string text() const {
    std::string prefix = up != nullptr ? up->text() : std::string();
    if (index >= 0) return prefix + "[" + std::to_string(index) + "]";
    return prefix.empty() ? std::string(name) : prefix + "." + std::string(name);
  }
};

}  // namespace aws::protocol_detail

// The help text: one fixed text, the same in both programs.
#pragma once

#include <string>

namespace kestro {

// "Usage: ..." then one section per command; ends with a line break.
const std::string& get_help_info();

}  // namespace kestro

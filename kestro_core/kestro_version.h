// The version of the core, printed in the dispatcher's banner and by the service at start-up.
#pragma once

#include <string_view>

namespace kestro {

inline constexpr std::string_view VERSION_CODE = "0.0.2.0727";
inline constexpr std::string_view PRODUCT_DISPLAY_NAME = "Kestro";

}  // namespace kestro

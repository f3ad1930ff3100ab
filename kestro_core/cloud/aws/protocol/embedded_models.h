// The compiled-in API models: each service's trimmed model as compact JSON text, split into pieces
// (compilers limit the length of one string literal). The sources under generated/ are written by
// gen_models.py and committed; the build never runs the generator.
// Constant data; thread-safe.
#pragma once

#include <span>
#include <string_view>

namespace aws::embedded {

struct EmbeddedModel {
  std::string_view service;                 // "ec2", "s3", ...
  std::span<const std::string_view> parts;  // concatenated, one JSON document
};

// Every compiled-in model, in a fixed order.
std::span<const EmbeddedModel* const> all_models();

}  // namespace aws::embedded

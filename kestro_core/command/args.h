// Reading the argument vector, and the small value utilities the command branches share.
//
// The vector: element 0 the program name, element 1 the command word, then "--name value" options and
// bare "--flag" flags in any order. Matching is exact and case-sensitive; the first occurrence decides.
// All functions are thread-safe except get_regions_from_args (it prints).
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kestro_core/command/commands.h"

namespace kestro {

// The value of `option`: the element after its first occurrence from `start_pos` on. Absent when the
// vector has fewer than four elements, when the option does not occur, when it is the last element,
// or when the next element is itself a member of `option_set` (a missing value).
std::optional<std::string> option_check(const ArgList& arg_list, const std::string& option,
                                        std::size_t start_pos = 2,
                                        const OptionSet& option_set = core_options());

// Whether `flag` stands anywhere from `start_pos` on (value positions included). False for vectors of
// fewer than three elements.
bool flag_check(const ArgList& arg_list, const std::string& flag, std::size_t start_pos = 2);

// `length` characters drawn uniformly from a-z0-9, from the operating system's cryptographic source.
std::string generate_random_string(std::size_t length = 12);

// A decimal integer with optional sign and surrounding white space; absent for anything else
// (including values out of the range of long long).
std::optional<long long> str_to_int(const std::string& text);

// "YYYY/M/D" naming a real calendar date -> (year, month, day). The only format in use is "%Y/%m/%d".
std::optional<std::tuple<int, int, int>> is_date_valid(const std::string& text,
                                                      const std::string& format = "%Y/%m/%d");

// The regions named by --regions, filtered by `all_regions` (order and repeats kept, unknown names
// warned about and dropped); all of them when --regions is absent or "all". Prints what it queries.
std::vector<std::string> get_regions_from_args(const std::vector<std::string>& all_regions,
                                               const ArgList& arg_list);

}  // namespace kestro

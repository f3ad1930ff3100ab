// Quoting of text for a POSIX shell on the remote side. The remote commands of sbatch and sftp run
// through the login shell of the remote user, so a path or program name coming from an option (or
// from a remote listing) is quoted to stay one literal word whatever characters it holds.
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kestro {

// `text` in single quotes, each embedded single quote written as '\'' ("a'b" -> 'a'\''b').
std::string shell_quote(std::string_view text);

}  // namespace kestro

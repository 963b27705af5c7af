#pragma once

#include <iosfwd>

namespace corvane {

// The /hash tool: reads a password from the descriptor and writes its yescrypt hash and a line
// end on out, for pasting into users.xml. On a terminal it prompts on err and reads with echo
// off, twice, and the two must agree; Ctrl-C cancels. Otherwise it reads the first line (or
// everything up to the end of input); a final CR LF or LF is not part of the password. Returns
// 0, or 1 after writing the reason on err (no password, a password too long to hash, a
// mismatch).
int RunPasswordHasher(int input, std::ostream& out, std::ostream& err);

}  // namespace corvane

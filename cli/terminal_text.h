// Names as vellorin-sort shows them in its text output. A file name may hold
// any byte but the slash and zero; printed as it is, an escape sequence in a
// name could move the cursor, clear the screen or retitle the terminal, and
// a line feed could forge a line of the summary. So every printer of text
// output passes names through here; --json and the log keep them exact.
#pragma once

#include <string>

// `text` with every byte a terminal could act on written as an escape, as
// `ls -b` does: a backslash as `\\`; \a \b \t \n \v \f \r by their letters;
// other control bytes (below 0x20, and 0x7F) in octal, `\033`; bytes that
// are not well-formed UTF-8 as `\xNN`; the C1 controls and the marks that
// reorder text on screen (U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069) as `\uNNNN`. Everything else, UTF-8 included, stays as it is.
std::string TerminalText(const std::string& text);

// Text written with some bytes as %XX, so that it fits a line of fields: a
// byte below 0x20, DEL and '%' itself always, and the separators the caller
// names.
#ifndef VEXLO_PLATFORM_PERCENT_ESCAPE_H_
#define VEXLO_PLATFORM_PERCENT_ESCAPE_H_

#include <string>
#include <string_view>

namespace vexlo {

// Appends `text` to *out with every such byte, and each byte of
// `separators`, as %XX (upper-case hex).
void AppendPercentEscaped(std::string_view text, std::string_view separators, std::string* out);

// Undoes AppendPercentEscaped with the same `separators`. False for a '%'
// without two hex digits after it, or for a byte that should have been
// escaped.
bool PercentUnescape(std::string_view text, std::string_view separators, std::string* out);

}  // namespace vexlo

#endif  // VEXLO_PLATFORM_PERCENT_ESCAPE_H_

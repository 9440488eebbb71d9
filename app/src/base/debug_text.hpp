#pragma once
// Text shown as it stands but with what could act on a terminal or forge a line escaped: the
// console's log values, and quoted texts in debug form (log fields, the JSON reader's errors).

#include <string>
#include <string_view>

namespace vez::base {

enum class Escaping {
    controls,  // line breaks, tabs, C0 controls, DEL and C1 controls (U+0080–U+009F)
    quoted,    // the same, and `"`, `\` and NUL, for a text shown between double quotes
};

// Appends `text` with what `escaping` names written as escapes (\n, \r, \t, \u{..}), so that
// no value can move the cursor, act on a terminal or forge a line; everything else as it stands.
void append_escaped(std::string& out, std::string_view text, Escaping escaping);

// The text between double quotes, escaped as `Escaping::quoted`: "a\"b".
std::string debug_quoted(std::string_view text);

}  // namespace vez::base

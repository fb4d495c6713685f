// Text helpers of the window model: UTF-8 and UTF-16 (text lengths and
// edit ranges of text controls count UTF-16 units, as the platform's
// strings do), and the font directives of localised titles.
//
// Title directives: a title may end with "$$" followed by directives
// separated by ","; each is a name and a value separated by ":". Only
// "FNSZ" is acted on: its value is a font size in points. The visible text
// is everything before the first "$$". A directive without ":", with
// another name, or an FNSZ value that is not a positive
// finite number ("9", "10.5"; not "", "-3", "0", "9pt", "nan") is ignored.
#pragma once

#include <optional>
#include <string>

namespace HalvoUI {

// The UTF-16 form; nothing when the text is not valid UTF-8.
std::optional<std::u16string> ToUtf16(const std::string& text);
// The UTF-8 form; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(const std::u16string& text);
// The code points of UTF-16 text (unpaired surrogates as U+FFFD).
std::u32string CodePoints(const std::u16string& text);

struct TitleDirectives {
    bool hasDirectives = false;      // the title holds "$$"
    std::string visible;             // the text before "$$" (the whole title without it)
    std::optional<double> fontSize;  // the last valid FNSZ
};

TitleDirectives ParseTitleDirectives(const std::string& title);

}  // namespace HalvoUI

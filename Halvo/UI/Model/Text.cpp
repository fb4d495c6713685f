/*
 * Converts text between UTF-8 and UTF-16 and splits font directives off titles. Code points are
 * the common middle form: ToUtf16 decodes and checks each sequence before encoding it, while
 * ToUtf8 goes through CodePoints. The directions differ on bad input, since malformed UTF-8 fails
 * the whole conversion but a stray surrogate is merely replaced. ParseTitleDirectives works on raw
 * bytes and needs no decoding, because its markers are ASCII.
 */
#include "Halvo/UI/Model/Text.h"

#include <cmath>
#include <cstdlib>

namespace HalvoUI {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point no higher than 0x10FFFF. For U+1F600 the remainder is 0xF600, whose upper
// bits 0x3D and lower bits 0x200 give the pair D83D DE00.
void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::optional<std::u16string> ToUtf16(const std::string& text) {
    std::u16string out;
    // The byte count is enough room: up to three bytes make one unit, and four bytes make two.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        char32_t c;
        if (lead < 0x80) {
            extra = 0, c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, c = lead & 0x07;
        } else {
            return std::nullopt;
        }
        // i is below the size here, so the subtraction cannot wrap, and a sequence cut off by the
        // end of the text is refused before its bytes are read.
        if (text.size() - i - 1 < extra) return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        // Indexed by the number of continuation bytes. A smaller result means an overlong form,
        // such as C0 80, which decodes to 0.
        static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        AppendUtf16(out, c);
        i += extra + 1;
    }
    return out;
}

std::u32string CodePoints(const std::u16string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        // A high surrogate that ends the text fails the bounds test and falls to the replacement
        // branch, as a lone low one does.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (text[i + 1] - 0xDC00)));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.push_back(kReplacement);
        } else {
            out.push_back(u);
        }
    }
    return out;
}

std::string ToUtf8(const std::u16string& text) {
    std::string out;
    for (char32_t c : CodePoints(text)) AppendUtf8(out, c);
    return out;
}

TitleDirectives ParseTitleDirectives(const std::string& title) {
    TitleDirectives result;
    const std::string::size_type marker = title.find("$$");
    if (marker == std::string::npos) {
        result.visible = title;
        return result;
    }
    result.hasDirectives = true;
    result.visible = title.substr(0, marker);
    const std::string list = title.substr(marker + 2);
    std::string::size_type start = 0;
    // The <= gives an empty list, or the empty piece after a trailing comma, one harmless pass;
    // end + 1 then lies beyond the size and ends the loop.
    while (start <= list.size()) {
        std::string::size_type end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string directive = list.substr(start, end - start);
        const std::string::size_type colon = directive.find(':');
        if (colon != std::string::npos && directive.substr(0, colon) == "FNSZ") {
            const std::string value = directive.substr(colon + 1);
            char* stop = nullptr;
            const double size = value.empty() ? 0 : std::strtod(value.c_str(), &stop);
            // strtod must have used up the whole value. A refused value leaves an earlier size
            // standing, so "A$$FNSZ:9,FNSZ:x" yields 9.
            if (!value.empty() && stop == value.c_str() + value.size() && std::isfinite(size) && size > 0) {
                result.fontSize = size;
            }
        }
        start = end + 1;
    }
    return result;
}

}  // namespace HalvoUI

#include "Core/ImprintText.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace KezImprint {
namespace {

constexpr long kMaxCounterWidth = 32;
constexpr long kMaxCodeStretch = kWorkBufferSize - 1;

struct Rule {
    const char* code;
    const char* scanner;
};
constexpr Rule kFieldCodes[] = {{"<TIME>", "\\TIME"}, {"<MDY>", "\\MDY"}, {"<DMY>", "\\DMY"}, {"<YMD>", "\\YMD"},
                                {"<U>", "\\1C"},      {"<D>", "\\1D"},     {"<R>", "\\1E"},     {"<L>", "\\1F"}};

// The output of a conversion: pieces go in whole, the text stays
// terminated, and the first piece that does not fit closes it.
class Output {
public:
    Output(char* out, long size) : m_out(out), m_size(size) { m_out[0] = '\0'; }
    bool put(const char* piece, long n) {
        if (m_full || n > m_size - 1 - m_used) {
            m_full = true;
            return false;
        }
        std::memcpy(m_out + m_used, piece, static_cast<std::size_t>(n));
        m_used += n;
        m_out[m_used] = '\0';
        return true;
    }

private:
    char* m_out;
    long m_size;
    long m_used = 0;
    bool m_full = false;
};

std::string counterCode(long n) { return "<C" + std::to_string(n) + ">"; }

// The stretch is one code as a whole. A stretch that merely ends in a code
// ("<a[<U>") is none: its "<" is a literal and the pass escapes what
// follows it before it meets the code, so no unescaped "[", "]" or "\"
// of the host's text reaches the scanner inside a converted code.
bool isCode(const char* text) {
    if (std::strcmp(text, "<C>") == 0) return true;
    for (long n = 1; n <= kMaxCounterWidth; ++n)
        if (counterCode(n) == text) return true;
    for (const Rule& rule : kFieldCodes)
        if (std::strcmp(text, rule.code) == 0) return true;
    return false;
}

// The code's text in a zeroed work buffer; false for a stretch too long or
// one that is no code.
bool workText(char (&work)[kWorkBufferSize], const char* begin, const char* end) {
    std::memset(work, 0, sizeof work);
    if (begin == nullptr || end == nullptr || end <= begin || end - begin > kMaxCodeStretch) return false;
    std::memcpy(work, begin, static_cast<std::size_t>(end - begin));
    return isCode(work);
}

// One rule on the work text: 1 applied, 0 not, -1 does not fit.
long apply(char (&work)[kWorkBufferSize], const char* pattern, const char* replacement) {
    const long n = replace(work, kWorkBufferSize, pattern, replacement);
    return n > 0 ? 1 : n;
}

// The field codes after the counter codes; false when a rule did not fit.
bool fieldCodes(char (&work)[kWorkBufferSize], bool& applied) {
    for (const Rule& rule : kFieldCodes) {
        const long r = apply(work, rule.code, rule.scanner);
        if (r < 0) return false;
        applied = applied || r > 0;
    }
    return true;
}

bool finish(char* out, const char (&work)[kWorkBufferSize], bool applied) {
    if (!applied || out == nullptr) return false;
    std::memcpy(out, work, sizeof work);
    return true;
}

std::string hashField(long n) {
    std::string field(static_cast<std::size_t>(n) + 2, '#');
    field.front() = '[';
    field.back() = ']';
    return field;
}

std::string formatField(long n, long start, long step) {
    char field[96];
    std::snprintf(field, sizeof field, "[%0*ld+%ld]", static_cast<int>(n), start, step);
    return field;
}

// The ">" that closes a code stretch opened at `open`; null when there is
// none within the longest stretch a code may have.
const char* codeEnd(const char* open) {
    for (long i = 1; i < kMaxCodeStretch && open[i] != '\0'; ++i)
        if (open[i] == '>') return open + i;
    return nullptr;
}

template <class Convert>
char* firstPass(char* out, long size, const char* text, Convert convert) {
    if (out == nullptr || size <= 0) return out;
    Output o(out, size);
    if (text == nullptr) return out;
    for (const char* c = text; *c != '\0';) {
        bool fits;
        if (*c == '[' || *c == ']') {
            const char escape[2] = {'\\', *c};
            fits = o.put(escape, 2);
            ++c;
        } else if (*c == '\\') {
            fits = o.put("\\\\", 2);
            ++c;
        } else if (const char* close = *c == '<' ? codeEnd(c) : nullptr; close != nullptr) {
            char code[kWorkBufferSize];
            if (convert(code, c, close + 1)) {
                fits = o.put(code, static_cast<long>(std::strlen(code)));
                c = close + 1;
            } else {
                fits = o.put(c, 1);
                ++c;
            }
        } else {
            fits = o.put(c, 1);
            ++c;
        }
        if (!fits) break;
    }
    return out;
}

}  // namespace

long replace(char* buffer, long size, const char* pattern, const char* replacement) {
    if (buffer == nullptr || size <= 0 || pattern == nullptr || *pattern == '\0') return 0;
    if (replacement == nullptr) replacement = "";
    const std::size_t length = strnlen(buffer, static_cast<std::size_t>(size));
    if (length >= static_cast<std::size_t>(size)) return -1;  // not a terminated text
    const std::string text(buffer, length);
    const std::string from(pattern);
    std::string result;
    long count = 0;
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
        result.append(text, at, hit - at).append(replacement);
        ++count;
    }
    if (count == 0) return 0;
    result.append(text, at, std::string::npos);
    if (result.size() >= static_cast<std::size_t>(size)) return -1;
    std::memcpy(buffer, result.c_str(), result.size() + 1);
    return count;
}

const char* getfmt(long n) {
    thread_local char format[32];
    std::snprintf(format, sizeof format, "[%%0%ldd+%%d]", n);
    return format;
}

char* make_counter(long n, char* out, const char* counter) {
    if (counter == nullptr) counter = "";
    const long length = static_cast<long>(std::strlen(counter));
    if (out == nullptr || length > n) return nullptr;
    out[0] = '[';
    std::memset(out + 1, '0', static_cast<std::size_t>(n - length));
    std::memcpy(out + 1 + (n - length), counter, static_cast<std::size_t>(length));
    out[n + 1] = ']';
    out[n + 2] = '\0';
    return out;
}

bool equ(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::string_view(a).starts_with(b);
}

bool convert_special_code(char* out, const char* begin, const char* end) {
    char work[kWorkBufferSize];
    if (!workText(work, begin, end)) return false;
    long r = apply(work, "<C>", "[#########]");
    if (r < 0) return false;
    bool applied = r > 0;
    for (long n = 1; n <= kMaxCounterWidth; ++n) {
        if ((r = apply(work, counterCode(n).c_str(), hashField(n).c_str())) < 0) return false;
        applied = applied || r > 0;
    }
    return fieldCodes(work, applied) && finish(out, work, applied);
}

bool convert_special_code(char* out, const char* begin, const char* end, long start, long step) {
    char work[kWorkBufferSize];
    if (!workText(work, begin, end)) return false;
    bool applied = false;
    if (std::strstr(work, "<C>") != nullptr) {
        if (apply(work, "<C>", formatField(9, start, step).c_str()) < 0) return false;
        applied = true;
    } else {
        for (long n = 1; n <= kMaxCounterWidth; ++n) {
            const long r = apply(work, counterCode(n).c_str(), formatField(n, start, step).c_str());
            if (r < 0) return false;
            applied = applied || r > 0;
        }
    }
    return fieldCodes(work, applied) && finish(out, work, applied);
}

char* convert_impstring_for_scanner(char* out, long size, const char* text) {
    return firstPass(out, size, text,
                     [](char* code, const char* begin, const char* end) { return convert_special_code(code, begin, end); });
}

char* convert_impstring_for_scanner(char* out, long size, const char* text, const char* counter) {
    if (convert_impstring_for_scanner(out, size, text) == nullptr || size <= 0) return out;
    for (long n = 1; n <= kMaxCounterWidth; ++n) {
        char filled[kMaxCounterWidth + 3];
        if (make_counter(n, filled, counter) == nullptr) continue;  // the counter is wider than the field
        // Same length as the field: the text never grows.
        if (replace(out, size, hashField(n).c_str(), filled) > 0) break;
    }
    return out;
}

char* convert_impstring_for_scanner(char* out, long size, const char* text, long start, long step) {
    return firstPass(out, size, text, [start, step](char* code, const char* begin, const char* end) {
        return convert_special_code(code, begin, end, start, step);
    });
}

}  // namespace KezImprint

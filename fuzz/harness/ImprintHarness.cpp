// The imprinter text harness: each conversion into the chosen size and
// into a large buffer, compared.
#include "harness/ImprintHarness.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Core/ImprintText.h"
#include "harness/GuardedBuffer.h"

namespace KezFuzz {
namespace {

constexpr std::size_t kMaxInput = 1 << 12;
constexpr long kSizes[] = {1, 2, 3, 5, 12, 35, 96, 255, 256, 257, 512};
// Larger than most outputs; a longer one is cut at a piece too, so the
// bounded output is still its start.
constexpr long kLarge = 1 << 13;

// Every backslash of the scanner's notation opens one of its escapes.
bool escapesWhole(const char* text) {
    static const char* const kEscapes[] = {"\\\\", "\\[", "\\]", "\\TIME", "\\MDY", "\\DMY", "\\YMD",
                                           "\\1C", "\\1D",  "\\1E", "\\1F"};
    for (const char* c = text; *c != '\0';) {
        if (*c != '\\') {
            ++c;
            continue;
        }
        const char* found = nullptr;
        for (const char* e : kEscapes)
            if (std::strncmp(c, e, std::strlen(e)) == 0) found = e;
        if (found == nullptr) return false;
        c += std::strlen(found);
    }
    return true;
}

enum class Form { First, Counter, Format };

void convert(Form form, char* out, long size, const char* text, const char* counter, long start, long step) {
    switch (form) {
    case Form::First: KezImprint::convert_impstring_for_scanner(out, size, text); break;
    case Form::Counter: KezImprint::convert_impstring_for_scanner(out, size, text, counter); break;
    case Form::Format: KezImprint::convert_impstring_for_scanner(out, size, text, start, step); break;
    }
}

const char* check(Form form, long size, const std::string& text, const char* counter, long start, long step) {
    GuardedBuffer out(static_cast<std::size_t>(size));
    std::memset(out.data(), 0, out.size());
    char* o = reinterpret_cast<char*>(out.data());
    convert(form, o, size, text.c_str(), counter, start, step);
    if (!out.intact()) return "a byte written past the output's size";
    if (std::memchr(o, '\0', static_cast<std::size_t>(size)) == nullptr) return "an output without its terminator";
    if (!escapesWhole(o)) return "a backslash that starts no escape";
    // The counter fill may pick another width in a larger buffer.
    if (form != Form::Counter) {
        std::string large(static_cast<std::size_t>(kLarge), '\0');
        convert(form, large.data(), kLarge, text.c_str(), counter, start, step);
        if (large.compare(0, std::strlen(o), o) != 0) return "a bounded output that is no start of the whole one";
    }
    return nullptr;
}

}  // namespace

const char* runImprintText(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size == 0) return nullptr;
    const long outSize = kSizes[data[0] % std::size(kSizes)];
    const std::string all(reinterpret_cast<const char*>(data + 1), std::min(size - 1, kMaxInput));
    // The host's text ends at its first zero; a second zero-separated part
    // gives the counter, a decimal text.
    const std::string text(all.c_str());
    const std::size_t rest = std::min(text.size() + 1, all.size());
    std::string counter(all.c_str() + rest);
    for (char& c : counter) c = static_cast<char>('0' + static_cast<unsigned char>(c) % 10);
    const long start = static_cast<long>(text.size() * 7919), step = static_cast<long>(counter.size()) - 3;
    for (Form form : {Form::First, Form::Counter, Form::Format})
        if (const char* fault = check(form, outSize, text, counter.c_str(), start, step)) return fault;
    return nullptr;
}

}  // namespace KezFuzz

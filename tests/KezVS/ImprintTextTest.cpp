// The imprinter text conversions: the host's notation into the scanner's
// for page 35h (counter digits) and page 34h (format fields), and the
// bounds of every output.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "Core/ImprintText.h"
#include "harness/ImprintHarness.h"
#include "support/HarnessRun.h"

namespace {

using namespace KezImprint;

std::string page35(const char* text, const char* counter, long size = 256) {
    std::string out(static_cast<std::size_t>(size), '\0');
    convert_impstring_for_scanner(out.data(), size, text, counter);
    return out.c_str();
}

std::string page34(const char* text, long start, long step, long size = 512) {
    std::string out(static_cast<std::size_t>(size), '\0');
    convert_impstring_for_scanner(out.data(), size, text, start, step);
    return out.c_str();
}

std::string joined(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) out.append(p);
    return out;
}

struct Case35 {
    const char* text;
    const char* counter;
    const char* expected;
};

TEST(ImprintText, CounterPageFillsTheFirstWidthTheCounterFits) {
    const Case35 cases[] = {
        {"No.<C5> [A]", "12", "No.[00012] \\[A\\]"},
        {"<C3>-<C5>", "7", "[007]-[#####]"},       // only the first width filled
        {"<C2>", "123", "[##]"},                   // too wide for the field
        {"<C2>-<C4>", "123", "[##]-[0123]"},       // a width too narrow is skipped
        {"<C>", "42", "[000000042]"},
        {"<C3><C3>", "9", "[009][009]"},
        {"C:\\dir", "1", "C:\\\\dir"},
        {"<U><D><R><L>", "", "\\1C\\1D\\1E\\1F"},
        {"<TIME> <MDY> <DMY> <YMD>", "", "\\TIME \\MDY \\DMY \\YMD"},
        {"a<b", "1", "a<b"},
        {"x<TIMES>", "1", "x<TIMES>"},
        {"<C33> <c1>", "1", "<C33> <c1>"},
        {"<<C2>", "5", "<[05]"},  // the stretch from the first "<" ends in a code
        {"", "1", ""},
    };
    for (const Case35& c : cases) EXPECT_EQ(page35(c.text, c.counter), c.expected) << c.text << " / " << c.counter;
    EXPECT_EQ(page35("<C4>", nullptr), "[0000]");
    EXPECT_EQ(page35(nullptr, "1"), "");
}

TEST(ImprintText, FormatPageWritesStartAndStep) {
    EXPECT_EQ(page34("<C>", 1, 1), "[000000001+1]");
    EXPECT_EQ(page34("<C4>", 1, 1), "[0001+1]");
    EXPECT_EQ(page34("No.<C6> <D>", 250, -2), "No.[000250+-2] \\1D");
    EXPECT_EQ(page34("<C>x<C>", 3, 5), "[000000003+5]x[000000003+5]");
    EXPECT_EQ(page34("[<C32>]", 1, 1), joined({"\\[[", std::string(31, '0'), "1+1]\\]"}));
    EXPECT_STREQ(getfmt(9), "[%09d+%d]");
    EXPECT_STREQ(getfmt(12), "[%012d+%d]");
}

TEST(ImprintText, SpecialCodeLeavesTheOutputAloneWhenNoCode) {
    char out[kWorkBufferSize];
    std::memset(out, 'Z', sizeof out);
    const char* text = "<TIMES>";
    EXPECT_FALSE(convert_special_code(out, text, text + 7));
    EXPECT_EQ(out[0], 'Z');
    text = "<R>";
    ASSERT_TRUE(convert_special_code(out, text, text + 3));
    EXPECT_STREQ(out, "\\1E");
    // A stretch longer than 255 characters is no code, whatever it ends in.
    const std::string stretch = joined({"<", std::string(300, 'x'), "<C>"});
    EXPECT_FALSE(convert_special_code(out, stretch.data(), stretch.data() + stretch.size()));
    // Its "<" is a literal; a code further on is still one.
    EXPECT_EQ(page35(joined({"a", stretch}).c_str(), "1", 512),
              joined({"a<", std::string(300, 'x'), "[000000001]"}));
    // A stretch that only ends in a code is none: what lies before the code
    // is escaped by the pass, never copied raw into the scanner's text.
    text = "<a[<U>";
    EXPECT_FALSE(convert_special_code(out, text, text + 6));
    EXPECT_EQ(page35("x<a[<U>", "1"), "x<a\\[\\1C");
    EXPECT_EQ(page34("<\\q<C2>", 3, 1), "<\\\\q[03+1]");
}

TEST(ImprintText, ReplaceAndCounterHelpers) {
    char buffer[16] = "aXbXc";
    EXPECT_EQ(replace(buffer, sizeof buffer, "X", "XX"), 2);  // goes on after each insertion
    EXPECT_STREQ(buffer, "aXXbXXc");
    EXPECT_EQ(replace(buffer, sizeof buffer, "X", "12345"), -1);
    EXPECT_STREQ(buffer, "aXXbXXc") << "unchanged when the result does not fit";
    EXPECT_EQ(replace(buffer, sizeof buffer, "q", "r"), 0);
    char counter[40];
    EXPECT_STREQ(make_counter(5, counter, "12"), "[00012]");
    EXPECT_EQ(make_counter(2, counter, "123"), nullptr);
    struct Prefix {
        const char* text;
        const char* start;
        bool begins;
    };
    for (const Prefix p : {Prefix{"<C>12", "<C>", true}, Prefix{"<C>", "<C>12", false}, Prefix{"abc", "", true},
                           Prefix{"abc", "abd", false}, Prefix{nullptr, "a", false}, Prefix{"a", nullptr, false}})
        EXPECT_EQ(equ(p.text, p.start), p.begins) << (p.text ? p.text : "null") << " / " << (p.start ? p.start : "null");
}

// The page buffers: a full output ends terminated, an escape or a code
// goes in whole or not at all, and nothing is written past the size.
TEST(ImprintText, OutputStaysInsideTheCallersBuffer) {
    const std::string brackets(200, '[');  // 400 bytes once escaped
    std::string out = page35(brackets.c_str(), "1");
    EXPECT_EQ(out.size(), 254u) << "127 whole escapes in 255 bytes";
    EXPECT_EQ(out.back(), '[');
    out = page35(joined({"a", brackets}).c_str(), "1");
    EXPECT_EQ(out.size(), 255u);
    EXPECT_EQ(out.substr(out.size() - 2), "\\[");
    out = page34(joined({std::string(505, 'n'), "<C>"}).c_str(), 1, 1);
    EXPECT_EQ(out, std::string(505, 'n')) << "a code that does not fit is left out whole";
    out = page34(joined({std::string(498, 'n'), "<TIME>"}).c_str(), 1, 1);
    EXPECT_EQ(out, joined({std::string(498, 'n'), "\\TIME"}));
    // Exact sizes under the sanitizers: a heap buffer of each size.
    for (long size : {1L, 2L, 3L, 7L}) {
        auto small = std::make_unique<char[]>(static_cast<std::size_t>(size));
        convert_impstring_for_scanner(small.get(), size, "[<C3>]<TIME>", "12");
        EXPECT_LT(std::strlen(small.get()), static_cast<std::size_t>(size));
    }
}

// The fuzz target's harness on its seeds and seeded random texts.
TEST(ImprintText, RandomTexts) { KezTest::runHarness("ImprintText", KezFuzz::runImprintText, 0x1A7E, 4000); }

}  // namespace

// The window: its CDB in both directions, the placement of the window
// identifier, the field layout and the views of the image composition.
#include <gtest/gtest.h>

#include <vector>

#include "Command/Window.h"
#include "KezVS/CommandBytes.h"
#include "KezVS/RecordingLog.h"

using KezTest::bytesOf;
using KezTest::cdbOf;
using Bytes = std::vector<unsigned char>;

// Sets values on CWindow objects and compares the raw command bytes and the 52-byte data block
// with literal bytes, so a getter and setter that share the same wrong offset still fail. The
// direction given to I_am_in() decides where the identifier is stored, so tests that look for it
// in the data block switch to writing first. Sample count, bit depth and dithering have their own
// accessors but are read from the composition code, which ties those setters together.
TEST(Window, DefaultIsGetWindowOfTheFront) {
    CWindow w;
    // Byte 8 of the CDB is the transfer length: 0x34 is 52, the size of the data block.
    EXPECT_EQ(cdbOf(w), (Bytes{0x25, 0x01, 0, 0, 0, 0, 0, 0, 0x34, 0}));
    EXPECT_EQ(bytesOf(w.data(), w.data_length()), Bytes(52, 0));
    EXPECT_EQ(w.capacity(), 52);
    EXPECT_TRUE(w.I_am_front_window());
    EXPECT_FALSE(w.I_am_back_window());
    EXPECT_STREQ(w.name(), "CWindow");
}

TEST(Window, IdentifierFollowsTheDirection) {
    CWindow w;
    w.window_identifier(1);
    EXPECT_EQ(w.cdb()[5], 1);
    EXPECT_EQ(w.data()[8], 0);
    EXPECT_TRUE(w.I_am_back_window());

    // Changing direction rewrites the operation code and moves the identifier: the 1 leaves CDB
    // byte 5 and turns up in data byte 8.
    w.I_am_in(CCommand::EXEC_WRITE);
    EXPECT_EQ(cdbOf(w), (Bytes{0x24, 0, 0, 0, 0, 0, 0, 0, 0x34, 0}));
    EXPECT_EQ(w.data()[8], 1);
    EXPECT_EQ(w.window_identifier(), 1);

    w.I_am_in(CCommand::EXEC_READ);
    EXPECT_EQ(cdbOf(w), (Bytes{0x25, 0x01, 0, 0, 0, 0x01, 0, 0, 0x34, 0}));

    // The identifier's bits, on SET WINDOW in data byte 8.
    w.I_am_in(CCommand::EXEC_NONE);
    // Back to 0 first, because the 1 set above would share the low bits with the flags that
    // follow. The value 0x0A fills the high half as 0xA0 and the three flags add 0x07, giving
    // 0xA7.
    w.window_identifier(0);
    w.side(true);
    w.resampling_after_scan(true);
    w.window_identifier_new(0x0A);
    w.window_identifier_side(true);
    EXPECT_EQ(w.data()[8], 0xA7);
    EXPECT_TRUE(w.resampling());
    EXPECT_EQ(w.window_identifier_new(), 0x0A);

    // Any other operation code: no identifier, nothing written.
    const unsigned char read[10] = {0x28, 0, 0, 0, 0, 0x01, 0, 0, 0x34, 0};
    // A nonzero fill, so that even a setter writing zeros would show. CDB byte 5 holds 1 to prove
    // it is not taken for an identifier under this operation code.
    Bytes block(52, 0x5A);
    CWindow other(read, 10, block.data(), 52);
    EXPECT_EQ(other.window_identifier(), 0);
    EXPECT_TRUE(other.I_am_front_window());
    EXPECT_FALSE(other.I_am_back_window());
    other.window_identifier(3);
    other.side(true);
    EXPECT_EQ(block, Bytes(52, 0x5A));
    EXPECT_EQ(other.cdb()[5], 1);
}

TEST(Window, FieldLayout) {
    CWindow w;
    w.I_am_in(CCommand::EXEC_WRITE);
    w.window_identifier(1);
    w.xdpi(300);
    w.ydpi(600);
    // Four different bytes, so a swapped byte order cannot pass: the high byte comes first.
    // Likewise -472 is stored as 0xFFFFFE28.
    w.xoffset(0x01020304);
    w.yoffset(-472);
    w.width(10200);
    w.length(-1);
    w.brightness(128);
    w.threshold(static_cast<char>(0x90));
    w.contrast(7);
    w.image_composition(5);
    w.bpp(8);
    w.rif(true);
    w.compression_type(0x80);
    w.compression_argument(75);
    w.image_processing_progress(1000);
    w.rotation(0xB4);
    // These three setters share byte 50 and must keep each other's bits; together they give 0x86.
    w.high_speed(true);
    w.through_grc(true);
    w.AEmode(2);
    const Bytes expected = {
        0, 0, 0, 0, 0, 0, 0, 0, 1, 0,                        // header, identifier
        0x01, 0x2C, 0x02, 0x58,                              // 300, 600 dpi
        0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFE, 0x28,      // x and y offset
        0x00, 0x00, 0x27, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF,      // width, length
        0x80, 0x90, 0x07, 0x05, 0x08, 0, 0, 0x80, 0, 0,      // tone, composition, depth, RIF
        0x80, 75, 0x00, 0x00, 0x03, 0xE8, 0, 0,              // compression, progress
        0x00, 0xB4, 0x86, 0};                                // rotation, flags
    EXPECT_EQ(bytesOf(w.data(), 52), expected);

    // With 300 across and 600 down, dpi() answers the horizontal value, while setting it further
    // down changes the vertical one too.
    EXPECT_EQ(w.dpi(), 300);
    EXPECT_EQ(w.yoffset(), -472);
    EXPECT_EQ(w.length(), -1);
    // The threshold is a signed char, so 0x90 reads back as 144 - 256 = -112.
    EXPECT_EQ(w.threshold(), -112);
    EXPECT_EQ(w.image_processing_progress(), 1000);
    EXPECT_EQ(w.rotation(), 0xB4);
    EXPECT_EQ(w.AEmode(), 2);
    EXPECT_FALSE(w.grc());
    // Set directly in the block: through_grc(true) above left grc() false, so the two are separate
    // bits.
    w.data()[50] |= 0x08;
    EXPECT_TRUE(w.grc());
    w.dpi(1200);
    EXPECT_EQ(w.ydpi(), 1200);
    w.xdpi(-2);
    EXPECT_EQ(w.xdpi(), -2);  // signed 16-bit
}

TEST(Window, BrightnessAndContrastClamp) {
    CWindow w;
    // Out-of-range values stop at the nearest end. Cut to one byte instead, -5 would become 251
    // and 300 would become 44.
    const std::pair<long, long> cases[] = {{-5, 0}, {0, 0}, {128, 128}, {254, 254}, {255, 255}, {300, 255}};
    for (const auto& [in, stored] : cases) {
        w.brightness(in);
        w.contrast(in);
        EXPECT_EQ(w.data()[30], stored) << in;
        // Read through the getter, which must return 128 and above as positive numbers, unlike the
        // threshold.
        EXPECT_EQ(w.contrast(), stored) << in;
    }
}

TEST(Window, CompositionViews) {
    struct Case {
        const char* what;
        char composition;
        void (*change)(CWindow&);
        char composition_after;
        unsigned char bpp_after, flags_after;
    };
    // Each row starts from a zeroed window. A depth of 0 afterwards means the setter left byte 34
    // alone: spp() changes only the composition, while bps(8) and bps(1) write both.
    const Case cases[] = {
        {"bps(8) on line art", 0, [](CWindow& w) { w.bps(8); }, 2, 8, 0},
        {"bps(8) on colour", 5, [](CWindow& w) { w.bps(8); }, 5, 8, 0},
        {"bps(1) on colour", 5, [](CWindow& w) { w.bps(1); }, 0, 1, 0},
        {"bps(4) changes nothing", 2, [](CWindow& w) { w.bps(4); }, 2, 0, 0},
        {"spp(3)", 2, [](CWindow& w) { w.spp(3); }, 5, 0, 0},
        {"spp(1)", 5, [](CWindow& w) { w.spp(1); }, 2, 0, 0},
        {"spp(2) changes nothing", 0, [](CWindow& w) { w.spp(2); }, 0, 0, 0},
        {"error_diffusion(true) on line art", 0, [](CWindow& w) { w.error_diffusion(true); }, 1, 0, 0},
        {"error_diffusion(false) on dithered", 1, [](CWindow& w) { w.error_diffusion(false); }, 0, 0, 0},
        {"error_diffusion(true) on gray", 2, [](CWindow& w) { w.error_diffusion(true); }, 2, 0, 0},
        {"pramix(true) on dithered", 1, [](CWindow& w) { w.pramix(true); }, 0, 0, 3},
        {"pramix(true) on colour", 5, [](CWindow& w) { w.pramix(true); }, 5, 0, 0},
    };
    for (const Case& c : cases) {
        CWindow w;
        w.image_composition(c.composition);
        c.change(w);
        EXPECT_EQ(w.image_composition(), c.composition_after) << c.what;
        EXPECT_EQ(w.data()[34], c.bpp_after) << c.what;
        EXPECT_EQ(w.data()[50], c.flags_after) << c.what;
    }

    CWindow w;
    w.image_composition(1);
    w.pramix(true);
    EXPECT_TRUE(w.pramix());
    w.pramix(false);  // clears the bits, keeps the composition
    EXPECT_EQ(w.data()[50], 0);
    EXPECT_EQ(w.image_composition(), 0);
    EXPECT_FALSE(w.pramix());
    // Pairs of composition and its samples per pixel and bits per sample. Byte 34 is still 0 here,
    // so the 8 bits reported for 2 and 5 come from the composition.
    const std::pair<char, std::pair<long, long>> views[] = {{0, {1, 1}}, {1, {1, 1}}, {2, {1, 8}}, {5, {3, 8}}};
    for (const auto& [composition, sppBps] : views) {
        w.image_composition(composition);
        // Printed as an int, since a char this small would show as a control character.
        EXPECT_EQ(w.spp(), sppBps.first) << int(composition);
        EXPECT_EQ(w.bps(), sppBps.second) << int(composition);
        EXPECT_EQ(w.error_diffusion(), composition == 1);
    }
}

TEST(Window, TitleLine) {
    KezTest::RecordingLog log;
    CWindow().dump_title();
    // An assertion that stops the test, because the next line indexes the first entry.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second, "Window");
}

// MODE SENSE / SELECT page 3 and the scan-mode pages: lengths, page codes,
// the CDB in both directions and the field layout of each page.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Command/ScanMode.h"
#include "KezVS/CommandBytes.h"
#include "KezVS/RecordingLog.h"

using KezTest::bytesOf;
using KezTest::cdbOf;
using Bytes = std::vector<unsigned char>;

namespace {
// Checks the mode commands byte by byte: the six-byte CDB, the page header in the data block and
// the position of the fields behind it. A command object holds both buffers, and I_am_in()
// rebuilds the CDB for reading or writing, so the tests call it before comparing
// direction-dependent bytes. Setters are checked against raw bytes, and getters against values set
// earlier or bytes poked in directly. The cast here lets a table of plain integers supply page
// codes, including one that is too large for the six-bit field.
CScanMode::tagPAGE_CODE_TYPE page(int code) { return static_cast<CScanMode::tagPAGE_CODE_TYPE>(code); }
}  // namespace

TEST(Mode, MeasurementUnit) {
    CMode mode;
    // Reading is MODE SENSE(6): the page code 3 sits in byte 2 and the allocation length 12 in
    // byte 4.
    EXPECT_EQ(cdbOf(mode), (Bytes{0x1A, 0, 0x03, 0, 0x0C, 0}));
    EXPECT_EQ(mode.data_length(), 12);
    EXPECT_EQ(mode.mud(), 1200);  // zero field
    // The unit is stored high byte first: 0x0258 is 600, and 300 is written back as 0x01 0x2C.
    mode.data()[8] = 0x02;
    mode.data()[9] = 0x58;
    EXPECT_EQ(mode.mud(), 600);
    mode.mud(300);
    EXPECT_EQ(bytesOf(mode.data() + 8, 2), (Bytes{0x01, 0x2C}));

    // Writing switches to MODE SELECT(6), where byte 1 carries the page format bit 0x10 and byte 2
    // is zero. Going back to reading must therefore put the page code in again.
    mode.I_am_in(CCommand::EXEC_WRITE);
    EXPECT_EQ(cdbOf(mode), (Bytes{0x15, 0x10, 0, 0, 0x0C, 0}));
    mode.I_am_in(CCommand::EXEC_READ);
    EXPECT_EQ(cdbOf(mode), (Bytes{0x1A, 0, 0x03, 0, 0x0C, 0}));

    KezTest::RecordingLog log;
    mode.dump_title();
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second, "Mode");
}

TEST(ScanMode, DefaultIsOptionMode) {
    CScanMode m;
    EXPECT_EQ(cdbOf(m), (Bytes{0xD6, 0x10, 0, 0, 0x14, 0}));
    // Byte 4 holds the page code and byte 5 the length. That length is the full 20 bytes of the
    // block, the four leading bytes included.
    EXPECT_EQ(bytesOf(m.data(), 6), (Bytes{0, 0, 0, 0, 0x30, 0x14}));
    EXPECT_EQ(m.data_length(), 20);
    EXPECT_EQ(m.capacity(), 128);
    EXPECT_STREQ(m.name(), "CScanMode");
}

// The page code alone decides between 20 and 24 bytes. Code 0x55 is stored as 0x15 because only
// the low six bits are kept: 0x55 & 0x3F.
TEST(ScanMode, PageLengths) {
    const struct {
        int code;
        long length;
        unsigned char stored;
    } cases[] = {{0x10, 24, 0x10}, {0x11, 24, 0x11}, {0x12, 20, 0x12}, {0x30, 20, 0x30}, {0x32, 20, 0x32},
                 {0x36, 20, 0x36}, {0x37, 20, 0x37}, {0x3A, 24, 0x3A}, {0x55, 20, 0x15}};
    for (const auto& c : cases) {
        CScanMode m(page(c.code));
        EXPECT_EQ(m.data_length(), c.length) << c.code;
        EXPECT_EQ(m.data()[4], c.stored) << c.code;
        EXPECT_EQ(m.data()[5], c.length) << c.code;
        EXPECT_EQ(m.cdb()[4], 0x14) << c.code;  // until executed
    }
    CScanMode micr(CScanMode::MICR_MODE);
    // Choosing the direction is what carries the page's length into the CDB: byte 4 goes from 0x14
    // to 0x18, which is 24.
    micr.I_am_in(CCommand::EXEC_WRITE);
    EXPECT_EQ(cdbOf(micr), (Bytes{0xD6, 0x10, 0, 0, 0x18, 0}));
}

TEST(ScanMode, DirectionAndPageCode) {
    CScanMode m(CScanMode::SCAN_MODE);
    m.I_am_in(CCommand::EXEC_READ);
    EXPECT_EQ(cdbOf(m), (Bytes{0xD5, 0, 0x32, 0, 0x14, 0}));
    // On GET SCAN MODE the page code lives in the CDB, bits 6-7 kept.
    m.cdb()[2] |= 0xC0;
    // The setter returns the new page's length and also stores it in CDB byte 4.
    EXPECT_EQ(m.page_code(CScanMode::OCR_MODE), 24);
    // The old bits 0xC0 joined with page 0x10 give 0xD0; the getter masks them off again and
    // returns 0x10.
    EXPECT_EQ(m.cdb()[2], 0xD0);
    EXPECT_EQ(m.cdb()[4], 24);
    EXPECT_EQ(m.page_code(), 0x10);
    EXPECT_EQ(m.data()[4], 0x32);  // the data block is not touched
    // Preparing the read again clears bits 6-7 but keeps page 0x10 from the CDB, although the data
    // block still says 0x32.
    m.I_am_in(CCommand::EXEC_READ);
    EXPECT_EQ(cdbOf(m), (Bytes{0xD5, 0, 0x10, 0, 0x18, 0}));
    // The length 0x18 chosen through the CDB survives the change of direction, while the page code
    // leaves byte 2.
    m.I_am_in(CCommand::EXEC_WRITE);
    EXPECT_EQ(cdbOf(m), (Bytes{0xD6, 0x10, 0, 0, 0x18, 0}));

    CScanMode filter(CScanMode::FILTER_MODE);
    // The flag shares byte 4 with the page code: 0x36 plus bit 0x40 is 0x76, so reading the code
    // has to mask it.
    filter.edgeemphasis(true);
    EXPECT_EQ(filter.data()[4], 0x76);
    EXPECT_EQ(filter.page_code(), 0x36);
    filter.page_code(CScanMode::FILTER_MODE);  // keeps bits 6-7
    EXPECT_EQ(filter.data()[4], 0x76);
    EXPECT_TRUE(filter.edgeemphasis());

    CScanMode colour(CScanMode::FILTER_MODE2);
    // The setting lives in bit 0 of the length byte, which is free because page lengths are even:
    // 0x18 becomes 0x19. An argument of 5 reads back as 1.
    colour.autocolor(5);
    EXPECT_EQ(colour.data()[5], 0x19);
    EXPECT_EQ(colour.autocolor(), 1);
    colour.autocolor(0);
    EXPECT_EQ(colour.data()[5], 0x18);
}

// Each case sets one field on a fresh page and compares all 24 bytes, so a setter that also
// touches a neighbour fails. Fields narrower than a byte are listed as the shifted result:
// patch_orientation(3) starts at bit 1 and gives 0x06, deskew_option(0x0B) fills the high half and
// gives 0xB0. An unknown side such as 7 is treated as the front, byte 11.
TEST(ScanMode, FieldLayout) {
    using Set = std::function<void(CScanMode&)>;
    struct Case {
        const char* field;
        Set set;
        long byte;
        // The whole byte expected after the call, not just the bits of the field.
        unsigned char value;
    };
    using S = CScanMode;
    const Case cases[] = {
        // page 30h
        {"imprinter", [](S& m) { m.imprinter(true); }, 6, 0x01},
        {"dfd_length", [](S& m) { m.dfd_length(true); }, 7, 0x01},
        {"dfd_uss", [](S& m) { m.dfd_uss(true); }, 7, 0x04},
        {"deskew", [](S& m) { m.deskew(true); }, 7, 0x20},
        {"micr", [](S& m) { m.micr(true); }, 8, 0x04},
        {"deskew_option", [](S& m) { m.deskew_option(0x0B); }, 8, 0xB0},
        // page 32h
        {"duplex", [](S& m) { m.duplex(true); }, 6, 0x02},
        {"bothscanmode", [](S& m) { m.bothscanmode(0xC1); }, 7, 0xC1},
        {"platen", [](S& m) { m.platen(true); }, 10, 0x10},
        {"autosize", [](S& m) { m.autosize(true); }, 10, 0x20},
        {"batch", [](S& m) { m.batch(true); }, 10, 0x40},
        {"autosize_option", [](S& m) { m.autosize_option(0x3); }, 11, 0x30},
        {"detect_slant_option", [](S& m) { m.detect_slant_option(0x5); }, 11, 0x05},
        {"maxdocument high", [](S& m) { m.maxdocument(0x100); }, 12, 0x01},
        {"maxdocument low", [](S& m) { m.maxdocument(0xFF); }, 13, 0xFF},
        {"feeding_direction", [](S& m) { m.feeding_direction(true); }, 14, 0x01},
        {"folio", [](S& m) { m.folio(true); }, 14, 0x02},
        {"skip_blank_page", [](S& m) { m.skip_blank_page(true); }, 14, 0x04},
        {"blank_page_param", [](S& m) { m.blank_page_param(42); }, 19, 42},
        // page 36h
        {"intensity_of_edgeemphasis", [](S& m) { m.intensity_of_edgeemphasis(3); }, 7, 3},
        {"drop_out back", [](S& m) { m.drop_out(S::SIDE_BACK, S::COLOR_2); }, 12, 2},
        {"drop_out front", [](S& m) { m.drop_out(S::SIDE_FRONT, S::COLOR_3); }, 11, 3},
        {"drop_out side 7", [](S& m) { m.drop_out(static_cast<S::tagSIDE_TYPE>(7), S::COLOR_3); }, 11, 3},
        {"emphasis front", [](S& m) { m.emphasis(S::SIDE_FRONT, S::COLOR_1); }, 13, 1},
        {"emphasis back", [](S& m) { m.emphasis(S::SIDE_BACK, S::COLOR_1); }, 14, 1},
        {"notch_erasure", [](S& m) { m.notch_erasure(true); }, 17, 0x04},
        {"dot_erasure", [](S& m) { m.dot_erasure(true); }, 17, 0x20},
        // page 11h
        {"sensitivity_of_colorbinary", [](S& m) { m.sensitivity_of_colorbinary(-3); }, 6, 0xFD},
        {"intensity_of_colorbinary", [](S& m) { m.intensity_of_colorbinary(9); }, 7, 9},
        {"patch", [](S& m) { m.patch(true); }, 8, 0x01},
        {"patch_orientation", [](S& m) { m.patch_orientation(3); }, 8, 0x06},
        {"erase_bleedthrough", [](S& m) { m.erase_bleedthrough(1); }, 8, 0x08},
        {"erase_bleedthrough_level", [](S& m) { m.erase_bleedthrough_level(0xF); }, 8, 0xF0},
        {"background_color_equalization", [](S& m) { m.background_color_equalization(true); }, 9, 0x01},
        {"auto_rotation", [](S& m) { m.auto_rotation(true); }, 9, 0x02},
        {"autocolor_type", [](S& m) { m.autocolor_type(2); }, 16, 2},
        {"autocolor_binary_type", [](S& m) { m.autocolor_binary_type(4); }, 17, 4},
        {"sensitivity_of_colorgray", [](S& m) { m.sensitivity_of_colorgray(-1); }, 18, 0xFF},
        {"intensity_of_colorgray", [](S& m) { m.intensity_of_colorgray(5); }, 19, 5},
        {"ftf", [](S& m) { m.ftf(200); }, 20, 200},
        // pages 12h and 10h
        {"max_ahead_pages", [](S& m) { m.max_ahead_pages(6); }, 6, 6},
        {"disable_error_recovery_ex", [](S& m) { m.disable_error_recovery_ex(true); }, 7, 0x80},
        {"ocr", [](S& m) { m.ocr(true); }, 6, 0x01},
    };
    for (const Case& c : cases) {
        CScanMode m(CScanMode::FILTER_MODE2);  // 24 bytes: every field of every page lies inside
        // Taken before the setter runs, so the header and the untouched bytes keep their initial
        // values in the comparison.
        Bytes expected = bytesOf(m.data(), 24);
        expected[static_cast<std::size_t>(c.byte)] = c.value;
        c.set(m);
        EXPECT_EQ(bytesOf(m.data(), 24), expected) << c.field;
    }
}

TEST(ScanMode, FieldReadings) {
    CScanMode m(CScanMode::SCAN_MODE);
    m.data()[6] = 1;
    EXPECT_FALSE(m.duplex());  // only 2 is duplex
    m.duplex(true);
    EXPECT_TRUE(m.duplex());
    m.duplex(false);
    EXPECT_EQ(m.data()[6], 0);
    // The largest 16-bit value must come back as 65535, not as a negative number.
    m.maxdocument(0xFFFF);
    EXPECT_EQ(m.maxdocument(), 0xFFFF);
    // Both options share byte 11, high and low half, so the two are set first and read afterwards
    // to show that neither overwrites the other.
    m.autosize_option(0x7);
    m.detect_slant_option(0x9);
    EXPECT_EQ(m.autosize_option(), 7);
    EXPECT_EQ(m.detect_slant_option(), 9);
    // Stored in one byte as 0x9C; the getter has to extend the sign, or it would return 156.
    m.sensitivity_of_colorgray(-100);
    EXPECT_EQ(m.sensitivity_of_colorgray(), -100);

    CScanMode filter(CScanMode::FILTER_MODE);
    filter.drop_out(CScanMode::SIDE_BACK, CScanMode::COLOR_2);
    EXPECT_EQ(filter.drop_out(CScanMode::SIDE_BACK), 2);
    EXPECT_EQ(filter.drop_out(CScanMode::SIDE_FRONT), 0);
    CScanMode ocr(CScanMode::OCR_MODE);
    // Setting micr_wave is visible through ocr(), so the two names cannot be used as independent
    // switches.
    ocr.micr_wave(true);
    EXPECT_TRUE(ocr.ocr());
}

// SET and GET SCAN PARAMETER: the CDB, the page fields at their bytes and
// bits, and the imprinter texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Command/ScanParam.h"
#include "KezVS/CommandBytes.h"
#include "KezVS/RecordingLog.h"
#include "harness/GuardedBuffer.h"

using KezFuzz::GuardedBuffer;
using KezTest::bytesOf;
using KezTest::cdbOf;
using KezTest::RecordingLog;
using Bytes = std::vector<unsigned char>;

// Byte 2 of the CDB carries the page code, bytes 4 and 5 the identification with the side, and
// bytes 7 and 8 the big-endian transfer length. A new page starts as a SET (E5h) with zeroed data.
TEST(ScanParam, AsConstructed) {
    CScanParam text(CScanParam::IMPRINTER_TEXT, 0);
    // 8Eh is 142, the length of the text page, not its capacity of 256: the CDB must announce what
    // is transferred, not what the object could hold.
    EXPECT_EQ(cdbOf(text), (Bytes{0xE5, 0x00, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8E, 0x00}));
    EXPECT_EQ(text.data_length(), 142);
    EXPECT_EQ(text.capacity(), 256);
    EXPECT_EQ(bytesOf(text.data(), 142), Bytes(142, 0));

    CScanParam back(CScanParam::SCAN_SEPARATE, 1);
    EXPECT_EQ(cdbOf(back), (Bytes{0xE5, 0, 0x04, 0, 0x00, 0x01, 0, 0, 0x10, 0}));
    EXPECT_EQ(back.side(), 1);
    EXPECT_EQ(back.data_length(), 16);

    // The default constructor gives page 02h with 16 data bytes and side 0.
    CScanParam plain;
    EXPECT_EQ(cdbOf(plain), (Bytes{0xE5, 0, 0x02, 0, 0, 0, 0, 0, 0x10, 0}));
    EXPECT_STREQ(plain.name(), "CScanParam");
    // The log is set up after the page is built, so the single line counted below comes from
    // dump_title(). The title is a text of its own, different from name().
    RecordingLog log;
    plain.dump_title();
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second, "ScanParameter");
}

TEST(ScanParam, CdbFields) {
    CScanParam page(CScanParam::ORIGINAL_SCAN_SEPARATE, 0);
    // Identification is one 16-bit value over CDB bytes 4 and 5: 0201h puts 02h in the high byte,
    // read as the head id, and 01h in the low byte, read as the side.
    page.identification(0x0201);
    EXPECT_EQ(page.side(), 1);
    EXPECT_EQ(page.headid(), 2);
    page.side(false);
    // With the side cleared first, 1Fh is cut to 0Fh and lands in the high byte, which gives 0F00h
    // below.
    page.headid(0x1F);  // bits 0-3 only
    EXPECT_EQ(page.identification(), 0x0F00);
    // Changing the page code rewrites CDB byte 2 and leaves the identification and the length of
    // 16 as they were.
    page.page_code(CScanParam::DATE_TIME);

    // The direction of the transfer picks the opcode: E4h for a read (GET) and E5h for a write
    // (SET). One page object can therefore serve both commands, and its other CDB bytes stay the
    // same.
    page.I_am_in(CCommand::EXEC_READ);
    EXPECT_EQ(cdbOf(page), (Bytes{0xE4, 0, 0x07, 0, 0x0F, 0x00, 0, 0, 0x10, 0}));
    page.I_am_in(CCommand::EXEC_WRITE);
    EXPECT_EQ(page.cdb()[0], 0xE5);
    page.I_am_in(CCommand::EXEC_NONE);
    EXPECT_EQ(page.cdb()[0], 0xE5);
}

// Each flag setter sets exactly its bit; each "any non-zero" setter stores 1.
TEST(ScanParam, FlagsAtTheirBits) {
    struct Case {
        const char* name;
        // The setter takes a bool for every row. Rows whose real setter takes a number turn true
        // into some non-zero value, such as 5 or -3, to show that the value itself is not stored.
        std::function<void(CScanParam&, bool)> set;
        std::function<long(const CScanParam&)> get;
        long byte;
        // The mask of the flag within its byte, and also the whole value of that byte when nothing
        // else on the page is set.
        unsigned char bits;
    };
    using P = CScanParam;
    // Some rows share a bit, for example autocolor and erase bleed-through at byte 1, 01h, because
    // the same offset means different things on different pages. All rows still run on an OPTION
    // page, so the accessors must go by offset and not check the page code.
    const Case cases[] = {
        {"imprinter", [](P& p, bool on) { p.imprinter(on); }, [](const P& p) { return long{p.imprinter()}; }, 2, 0x01},
        {"dfd length", [](P& p, bool on) { p.double_feed_detection_length(on); },
         [](const P& p) { return long{p.double_feed_detection_length()}; }, 3, 0x01},
        {"dfd ultrasonic", [](P& p, bool on) { p.double_feed_detection_ultrasonic(on); },
         [](const P& p) { return long{p.double_feed_detection_ultrasonic()}; }, 3, 0x04},
        {"dfd retry", [](P& p, bool on) { p.dfd_retry(on ? 5 : 0); }, [](const P& p) { return p.dfd_retry(); }, 3,
         0x08},
        {"patch", [](P& p, bool on) { p.patch(on); }, [](const P& p) { return long{p.patch()}; }, 4, 0x02},
        {"continue scan", [](P& p, bool on) { p.continue_scan(on); },
         [](const P& p) { return long{p.continue_scan()}; }, 5, 0x10},
        {"error recovery", [](P& p, bool on) { p.error_recovery(on); },
         [](const P& p) { return long{p.error_recovery()}; }, 5, 0x20},
        {"error recovery ex", [](P& p, bool on) { p.error_recovery_ex(on); },
         [](const P& p) { return long{p.error_recovery_ex()}; }, 5, 0x40},
        {"skip blank", [](P& p, bool on) { p.skip_blank_page(on); },
         [](const P& p) { return long{p.skip_blank_page()}; }, 10, 0x04},
        {"detect blank", [](P& p, bool on) { p.detect_blank_page(on); },
         [](const P& p) { return long{p.detect_blank_page()}; }, 15, 0x01},
        {"thick", [](P& p, bool on) { p.thickpaper(on); }, [](const P& p) { return long{p.thickpaper()}; }, 6, 0x02},
        {"thin", [](P& p, bool on) { p.thinpaper(on); }, [](const P& p) { return long{p.thinpaper()}; }, 6, 0x04},
        {"platen", [](P& p, bool on) { p.platen(on); }, [](const P& p) { return long{p.platen()}; }, 6, 0x10},
        {"batch", [](P& p, bool on) { p.batch(on); }, [](const P& p) { return long{p.batch()}; }, 6, 0x40},
        {"nsf", [](P& p, bool on) { p.nsf(on); }, [](const P& p) { return long{p.nsf()}; }, 6, 0x80},
        {"folio", [](P& p, bool on) { p.folio(on); }, [](const P& p) { return long{p.folio()}; }, 7, 0x04},
        {"deskew", [](P& p, bool on) { p.deskew(on); }, [](const P& p) { return long{p.deskew()}; }, 6, 0x08},
        {"deskew option", [](P& p, bool on) { p.deskew_option(on ? -3 : 0); },
         [](const P& p) { return p.deskew_option(); }, 7, 0x80},
        {"auto rotation", [](P& p, bool on) { p.auto_rotation(on); },
         [](const P& p) { return long{p.auto_rotation()}; }, 15, 0x10},
        {"auto resolution", [](P& p, bool on) { p.auto_resolution(on ? 2 : 0); },
         [](const P& p) { return p.auto_resolution(); }, 15, 0x20},
        {"autocolor", [](P& p, bool on) { p.autocolor(on ? 9 : 0); }, [](const P& p) { return p.autocolor(); }, 1,
         0x01},
        {"erase bleed-through", [](P& p, bool on) { p.erase_bleedthrough(on ? 4 : 0); },
         [](const P& p) { return p.erase_bleedthrough(); }, 1, 0x01},
        {"edge emphasis", [](P& p, bool on) { p.edgeemphasis(on); }, [](const P& p) { return long{p.edgeemphasis()}; },
         3, 0x01},
        {"moire", [](P& p, bool on) { p.moire_reduction(on); }, [](const P& p) { return long{p.moire_reduction()}; }, 5,
         0x01},
        {"black dot", [](P& p, bool on) { p.black_dot_erasure(on); },
         [](const P& p) { return long{p.black_dot_erasure()}; }, 13, 0x01},
        {"white dot", [](P& p, bool on) { p.white_dot_erasure(on); },
         [](const P& p) { return long{p.white_dot_erasure()}; }, 13, 0x02},
        {"notch", [](P& p, bool on) { p.notch_erasure(on); }, [](const P& p) { return long{p.notch_erasure()}; }, 13,
         0x04},
        {"background", [](P& p, bool on) { p.background_color_equalization(on); },
         [](const P& p) { return long{p.background_color_equalization()}; }, 15, 0x01},
        {"shadow", [](P& p, bool on) { p.shadow_erasure(on); }, [](const P& p) { return long{p.shadow_erasure()}; }, 15,
         0x02},
        {"micr", [](P& p, bool on) { p.micr(on); }, [](const P& p) { return long{p.micr()}; }, 1, 0x80},
        {"ocr", [](P& p, bool on) { p.ocr(on); }, [](const P& p) { return long{p.ocr()}; }, 1, 0x40},
        {"imp enable", [](P& p, bool on) { p.imp_enable(on); }, [](const P& p) { return long{p.imp_enable()}; }, 0,
         0x01},
        {"blank paper", [](P& p, bool on) { p.detect_blank_paper(on); },
         [](const P& p) { return long{p.detect_blank_paper()}; }, 7, 0x01},
        {"feeding direction", [](P& p, bool on) { p.feeding_direction(on); },
         [](const P& p) { return long{p.feeding_direction()}; }, 10, 0x01},
    };
    for (const Case& c : cases) {
        // A new page per row keeps a flag set by one row out of the comparison of the next.
        CScanParam page(CScanParam::OPTION, 0);
        c.set(page, true);
        // Comparing all 16 bytes also catches a setter that touches a neighbouring byte. For dfd
        // retry, a value of 5 must give 08h in byte 3 and zero elsewhere.
        Bytes expected(16, 0);
        expected[static_cast<std::size_t>(c.byte)] = c.bits;
        EXPECT_EQ(bytesOf(page.data(), 16), expected) << c.name;
        // Getters return 1 and not the mask: nsf sits at 80h but reads back as 1.
        EXPECT_EQ(c.get(page), 1) << c.name;
        // Clearing keeps the other bits of the byte.
        std::fill_n(page.data(), 16, 0xFF);
        // Starting from all ones, clearing deskew (08h) must leave F7h in byte 6. A setter that
        // stored the whole byte would pass the zeroed page above but fail here.
        c.set(page, false);
        EXPECT_EQ(page.data()[c.byte], 0xFF & ~c.bits) << c.name;
        // The other seven bits are still set, so a getter that did not mask its own bit would
        // return non-zero.
        EXPECT_EQ(c.get(page), 0) << c.name;
    }
}

TEST(ScanParam, MultiBitAndWideFields) {
    CScanParam page(CScanParam::SCAN_BOTH, 0);
    // The length takes three bytes, 13 to 15, so byte 12 is given a value first to show that it
    // survives. 3048000 is 2E8240h, stored high byte first, and the getter must leave the 80h out
    // of its result.
    page.data()[12] = 0x80;
    page.maximum_paper_length(3048000);
    EXPECT_EQ(bytesOf(page.data() + 12, 4), (Bytes{0x80, 0x2E, 0x82, 0x40}));
    EXPECT_EQ(page.maximum_paper_length(), 3048000);
    page.maximum_number_of_documents_in_batch_mode(0x1234);
    EXPECT_EQ(bytesOf(page.data() + 8, 2), (Bytes{0x12, 0x34}));

    CScanParam rescan(CScanParam::SCAN_BOTH_RESCAN, 0);
    // C8h has bits 3, 6 and 7 set. Autosize 7 is cut to 3 and goes into bits 4 and 5 as 30h, so
    // the byte becomes F8h.
    rescan.data()[6] = 0xC8;
    rescan.autosize(7);  // the low two bits
    EXPECT_EQ(rescan.data()[6], 0xF8);
    EXPECT_EQ(rescan.autosize(), 3);
    rescan.carrier_sheet(0x25);
    EXPECT_EQ(rescan.data()[14], 0x05);

    CScanParam option(CScanParam::OPTION, 0);
    // The orientation fills the upper half of byte 4, so 0Ah is stored as A0h.
    option.patch_orientation(0xA);
    // 200 must come back as 200; read as a signed byte it would be -56.
    option.blank_page_param(200);
    EXPECT_EQ(option.data()[4], 0xA0);
    EXPECT_EQ(option.blank_page_param(), 200);

    CScanParam area(CScanParam::DFD_AREA, 0);
    // These 16-bit fields start at the odd offset 7 and are big-endian. FFFFh must read back as
    // 65535, not -1.
    area.disable_dfd_starty(0x0102);
    area.disable_dfd_endy(0xFFFF);
    EXPECT_EQ(bytesOf(area.data() + 7, 4), (Bytes{0x01, 0x02, 0xFF, 0xFF}));
    EXPECT_EQ(area.disable_dfd_endy(), 0xFFFF);

    CScanParam separate(CScanParam::SCAN_SEPARATE_RESCAN, 1);
    // Signed levels are stored as two's complement bytes, -2 as FEh, and the getter must extend
    // the sign again. This setter and erase_bleedthrough_level() share byte 2 although their names
    // differ.
    separate.intensity_of_bleed_through(-2);
    separate.drop_out(3), separate.emphasis(-1), separate.gamma_mode(2), separate.color_gamma_mode(4);
    separate.intensity_of_edgeemphasis(200);
    EXPECT_EQ(bytesOf(separate.data(), 13), (Bytes{0, 0, 0xFE, 0, 200, 0, 0, 0, 0, 3, 0xFF, 2, 4}));
    EXPECT_EQ(separate.erase_bleedthrough_level(), -2);
    EXPECT_EQ(separate.emphasis(), -1);

    CScanParam colour(CScanParam::SCAN_SEPARATE, 0);
    // The colour-binary pair sits at bytes 2 and 3, the two type fields at 12 and 13, and the
    // colour-gray pair at 14 and 15. -5 is stored as FBh.
    colour.sensitivity_of_colorbinary(-5), colour.intensity_of_colorbinary(5), colour.autocolor_type(1);
    colour.autocolor_binary_type(2), colour.sensitivity_of_colorgray(-1), colour.intensity_of_colorgray(9);
    EXPECT_EQ(bytesOf(colour.data(), 16), (Bytes{0, 0, 0xFB, 5, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0xFF, 9}));
    EXPECT_EQ(colour.sensitivity_of_colorgray(), -1);

    CScanParam clock(CScanParam::DATE_TIME, 0);
    // The year is a big-endian word, 2024 being 07E8h. The other parts take one plain binary byte
    // each, not BCD, so day 31 is stored as 1Fh.
    clock.year(2024), clock.month(5), clock.day(31), clock.hour(23), clock.minutes(59), clock.second(58);
    EXPECT_EQ(bytesOf(clock.data(), 9), (Bytes{0, 0, 0x07, 0xE8, 5, 31, 23, 59, 58}));
    EXPECT_EQ(clock.year(), 2024);

    CScanParam ahead(CScanParam::ORIGINAL_SCAN_BOTH, 0);
    ahead.max_ahead_pages(250);
    EXPECT_EQ(ahead.max_ahead_pages(), 250);  // unsigned
    // The page count 250 is FAh in byte 0. Writing 0Fh into its low half gives FFh, so setting
    // this field after the count changes what the count reads as.
    ahead.ftf(0x1F);
    EXPECT_EQ(ahead.data()[0], 0xFF);  // bits 0-3 of the same byte on page FFh
}

TEST(ScanParam, ImprinterTextPage) {
    CScanParam text(CScanParam::IMPRINTER_TEXT, 0);
    // Print timing and format share byte 9, one half each: 12h is cut to 2, format is 2, and
    // together they give 22h.
    text.xdpi(300), text.ydpi(0x1234), text.print_timing(0x12), text.format(2), text.fontsize(-1);
    text.countup_timing1(3), text.countup_amount1(-1), text.reset_timing1(4), text.reset_value1(0x01020304);
    text.reset_timing2(5);
    // The first counter has its timing at byte 12, a 32-bit amount at 13 to 16, its reset timing
    // at 17 and a 32-bit reset value at 18 to 21, high byte first. The second counter's reset
    // timing is at byte 28.
    EXPECT_EQ(bytesOf(text.data(), 29), (Bytes{0,    0x01, 0x2C, 0x12, 0x34, 0, 0, 0, 0, 0x22, 0xFF, 0, 3, 0xFF, 0xFF,
                                               0xFF, 0xFF, 4,    1,    2,    3, 4, 0, 0, 0,    0,    0, 0, 5}));
    EXPECT_EQ(text.countup_amount1(), -1);
    EXPECT_EQ(text.format(), 2);

    // The longer text goes in first so that the shorter one has something to wipe: unless the
    // setter zeroes the rest of the field, the Z would remain at byte 47.
    text.strings("XYZ");
    text.strings("AB");
    Bytes expected(95, 0);
    expected[0] = 'A', expected[1] = 'B';
    EXPECT_EQ(bytesOf(text.data() + 45, 95), expected);

    const std::string longer(120, 'q');
    // The text field is bytes 45 to 139, so byte 140 is the first one behind it. A terminator or a
    // 96th character written by the setter would destroy this marker; a full field has no zero of
    // its own.
    text.data()[140] = 0x77;
    text.strings(longer.c_str());
    EXPECT_EQ(bytesOf(text.data() + 45, 95), Bytes(95, 'q'));
    EXPECT_EQ(text.data()[140], 0x77);  // cut to the field

    // Read back: the 95 text bytes and a zero after them, never more than
    // the caller's buffer holds (a shorter one takes what fits, terminated;
    // none takes nothing).
    const struct {
        long length;
        std::string text;
    } reads[] = {{0, ""}, {1, ""}, {8, "qqqqqqq"}, {96, std::string(95, 'q')}, {128, std::string(95, 'q')}};
    for (const auto& r : reads) {
        char out[128];
        // The filler does not occur in the text, so every # left afterwards is a byte the getter
        // did not write.
        std::fill_n(out, sizeof out, '#');
        text.strings(out, r.length);
        // At most 95 characters and one zero are written. A length of 8 gives seven characters,
        // the zero and 120 untouched bytes; a length of 128 gives 96 written and 32 untouched.
        const long written = std::min<long>(r.length, 96);
        // For length 0, written - 1 is negative and would become a huge size when cast, hence the
        // lower bound of 0. The next check avoids out[-1] for the same reason.
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(std::max<long>(written - 1, 0))), r.text) << r.length;
        EXPECT_EQ(written > 0 ? out[written - 1] : '\0', '\0') << r.length;
        EXPECT_EQ(std::count(out + written, out + sizeof out, '#'), static_cast<long>(sizeof out) - written) << r.length;
    }
}

TEST(ScanParam, HostPagesAreBounded) {
    // A host's short page: writes stop at its end, reads past it give 0.
    GuardedBuffer host(50);
    // The CDB announces 8Eh, 142 bytes, while the buffer has 50. The page must take the smaller
    // buffer size as its data length, or the text field would run past the host's memory.
    const unsigned char cdb[10] = {0xE5, 0, 0x34, 0, 0, 0, 0, 0, 0x8E, 0};
    CScanParam page(cdb, 10, host.data(), 50);
    EXPECT_EQ(page.data_length(), 50);
    EXPECT_EQ(page.capacity(), 50);
    // The field starts at byte 45 and the buffer ends at 50, so five of the ten characters fit.
    // They are checked in the host's own buffer, which the page works on directly.
    page.strings("0123456789");
    EXPECT_EQ(bytesOf(host.data() + 45, 5), (Bytes{'0', '1', '2', '3', '4'}));
    char out[96];
    // The getter is offered 96 bytes but finds five characters; the zeros it gets beyond the
    // page's end terminate the string.
    page.strings(out, sizeof out);
    EXPECT_STREQ(out, "01234");
    EXPECT_TRUE(host.intact());
}

TEST(ImprintParam, Page35) {
    CImprintParam imp;
    // The length 320 needs both length bytes: 01h and 40h.
    EXPECT_EQ(cdbOf(imp), (Bytes{0xE5, 0, 0x35, 0, 0, 0, 0, 0x01, 0x40, 0}));
    EXPECT_EQ(imp.data_length(), 320);
    EXPECT_EQ(imp.capacity(), 320);
    // The name reported is CCommand, not the class's own, so code that tells commands apart by
    // name() cannot recognise this page.
    EXPECT_STREQ(imp.name(), "CCommand");
    EXPECT_STREQ(imp.string(), "");
    imp.I_am_in(CCommand::EXEC_READ);
    EXPECT_EQ(imp.cdb()[0], 0xE4);

    imp.layer_enable(true), imp.xdpi(200), imp.ydpi(300), imp.xoffset(0x0102), imp.yoffset(0xFFFF);
    // Start point 9 is cut to 1 and stored from bit 6 upward, so byte 9 becomes 40h and the getter
    // returns 1.
    imp.startpoint(9), imp.fontsize(-2), imp.countup_timing1(1), imp.reset_timing1(2);
    EXPECT_EQ(bytesOf(imp.data(), 13), (Bytes{1, 0, 200, 0x01, 0x2C, 1, 2, 0xFF, 0xFF, 0x40, 0xFE, 0, 1}));
    // The reset timing is at byte 45 here, not at 17 as on page 34h, so offsets cannot be carried
    // over between the two pages.
    EXPECT_EQ(imp.data()[45], 2);
    EXPECT_EQ(imp.startpoint(), 1);

    // The marker covers bytes 13 to 45, right up to the reset value at 46, and overwrites the
    // reset timing just checked.
    std::fill_n(imp.data() + 13, 33, 0xEE);
    // Reset value and count-up amount are texts on this page, where page 34h has 32-bit numbers.
    imp.reset_value1("123");
    EXPECT_EQ(bytesOf(imp.data() + 46, 4), (Bytes{'1', '2', '3', 0}));
    EXPECT_EQ(bytesOf(imp.data() + 13, 33), Bytes(33, 0xEE));  // bytes 13-45 unchanged
    imp.countup_amount1("+1");
    EXPECT_STREQ(imp.countup_amount1(), "+1");
    EXPECT_STREQ(imp.reset_value1(), "123");

    const std::string longer(100, 'w');
    imp.string(longer.c_str());  // cut to 96
    EXPECT_EQ(std::string(imp.string()), std::string(96, 'w'));
    EXPECT_EQ(imp.data()[319], 0);
    // A returned pointer is good only until the next text getter runs. Here it showed the 96 w
    // characters and then shows +1, so a caller that needs two texts at once must copy the first.
    const char* kept = imp.string();
    imp.countup_amount1();  // the text buffer is shared by the getters
    EXPECT_STREQ(kept, "+1");
}

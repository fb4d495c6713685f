// The Pavik rewriters on a driver without a scanner: the processors file
// the host's command as the application copy and the rewritten one as the
// scanner copy before they send it (which fails here). What reaches the
// simulated scanner is checked in the probed driver's tests.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "Command/BasicCommands.h"
#include "Command/ScanParam.h"
#include "PavikFixtures.h"
#include "Pavik_Morvi/CommandChangerPavik.h"
#include "Pavik_Morvi/ScanSequencePavik.h"
#include "Pavik_Morvi/ScannerInformationPavik.h"
#include "Core/Messages.h"
#include "Core/SequenceCtrl.h"

using namespace KezPavikTest;
using Bytes = std::vector<unsigned char>;

namespace {

class PavikRewriters : public ::testing::Test {
protected:
    PavikRewriters() { CKezDriverTestSeam::unprobed(driver); }

    Bytes windowOf(CSettings::tagDIRECTION_TYPE copy) {
        CWindow w;
        driver.settings()->window_copy(copy, CSettings::FRONT, w);
        return bytesOf(w);
    }
    // The host sends a page of all ones (per-side pages for `side`).
    void sendPage(unsigned char code, unsigned char side = 0, unsigned char fill = 0xFF) {
        Bytes page(16, fill);
        const unsigned char cdb[10] = {0xE5, 0, code, 0, 0, side, 0, 0, 16, 0};
        CSetScanParameterPavik proc(&driver);
        proc.Command(const_cast<unsigned char*>(cdb), 10, page.data(), 16);
    }
    // A copy of a page, read through the page's accessors.
    struct Page {
        explicit Page(Bytes b) : bytes(std::move(b)), view(cdb, 10, bytes.data(), 16) {}
        Bytes bytes;
        unsigned char cdb[10] = {0xE5};
        CScanParam view;
    };
    std::unique_ptr<Page> pageOf(unsigned char code, CSettings::tagDIRECTION_TYPE copy,
                                 CSettings::tagSIDE_TYPE side = CSettings::FRONT) {
        CScanParam p(static_cast<CScanParam::tagPAGE_CODE_TYPE>(code), 0);
        EXPECT_TRUE(driver.settings()->scan_param_copy(code, copy, side, p));
        return std::make_unique<Page>(bytesOf(p));
    }
    static Bytes bytesOf(const CCommand& c) {
        return Bytes(c.data(), c.data() + c.data_length());
    }

    Roots roots;
    CKezDriver driver;
};

}  // namespace

TEST_F(PavikRewriters, FactoriesMakeThePavikProcessors) {
    CScannerInformation& info = *driver.scanner_information();
    for (auto* made : {info.CreateSetWindow(&driver), info.CreateSetScanParameter(&driver), info.CreateScanStart(&driver)}) {
        std::unique_ptr<CCmdProc> proc(made);
        ASSERT_NE(proc, nullptr);
        EXPECT_TRUE(dynamic_cast<CSetWindowPavik*>(proc.get()) != nullptr ||
                    dynamic_cast<CSetScanParameterPavik*>(proc.get()) != nullptr ||
                    dynamic_cast<CScanStartPavik*>(proc.get()) != nullptr);
    }
    EXPECT_NE(roots.mainLog().find("CScanStartPavik::CScanStartPavik()"), std::string::npos);
}

// Rotation 0, through-GRC off, compression 0 for 1 bit a pixel and JPEG
// for 8 or 24 whatever the host asked; the rest as the host sent it, and
// the application copy as the host sent it but for a 1-bit window's
// compression, which it keeps at 0.
TEST_F(PavikRewriters, SetWindow) {
    for (unsigned char composition : {0, 1, 2, 5}) {
        for (unsigned char asked : {0x00, 0x80, 0x37}) {
            Bytes host = windowBlock(0, 300, 10200, 13200, composition, asked);
            host[48] = 0, host[49] = 90;  // rotation
            host[50] = 0x04 | 0x08;       // through GRC and GRC
            host[41] = 65;                // JPEG quality
            const unsigned char cdb[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0};
            CSetWindowPavik proc(&driver);
            proc.Command(const_cast<unsigned char*>(cdb), 10, host.data(), 52);

            const Bytes scanner = windowOf(CSettings::SCANNER), app = windowOf(CSettings::APPLICATION);
            const std::string name = "composition " + std::to_string(composition) + " asked " + std::to_string(asked);
            Bytes expected = host;
            expected[40] = composition < 2 ? 0 : 128;
            expected[48] = expected[49] = 0;
            expected[50] = 0x08;
            EXPECT_EQ(scanner, expected) << name;
            Bytes kept = host;
            if (composition < 2) kept[40] = 0;
            EXPECT_EQ(app, kept) << name;
        }
    }
}

// Every page the host sends all ones: the scanner copy has the model's
// fields cleared (edge emphasis at 3), every other bit as sent; the
// application copy keeps the host's page.
TEST_F(PavikRewriters, ScanParameterPages) {
    const struct {
        const char* name;
        unsigned char code, side;
        Bytes scanner;  // the scanner copy of an all-ones page
    } cases[] = {
        // 00h: byte 5 bit 6, byte 10 bit 2, byte 14, byte 15 bit 0.
        {"option", 0x00, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0xFF, 0xFF, 0xFF, 0x00, 0xFE}},
        // 02h: byte 7 bits 7 and 2.
        {"scan both", 0x02, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        // 03h on the flatbed (the page 02h above has the platen bit): automatic
        // size and deskew (6.3-5), carrier sheet (14.0-3), rotation and
        // resolution (15.4, 15.5).
        {"scan both rescan", 0x03, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xCF}},
        // 04h: byte 1 bit 0, bytes 2, 3, 12-15.
        {"scan separate, back", 0x04, 1, {0xFF, 0xFE, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
        // 06h: 1.0, 3 = 1, 4 = 3, 5.0, 9, 10, 13.0-2, 15.0-1; 7.0 set, as the
        // page 00h above skips blank pages.
        {"scan separate rescan", 0x06, 0, {0xFF, 0xFE, 0xFF, 0xFF, 0x03, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xF8, 0xFF, 0xFC}},
    };
    for (const auto& c : cases) {
        sendPage(c.code, c.side);
        const auto side = c.side != 0 ? CSettings::BACK : CSettings::FRONT;
        EXPECT_EQ(pageOf(c.code, CSettings::SCANNER, side)->bytes, c.scanner) << c.name;
        EXPECT_EQ(pageOf(c.code, CSettings::APPLICATION, side)->bytes, Bytes(16, 0xFF)) << c.name;
    }
}

// A host that skips blank pages: page 00h reaches the scanner without
// skipping, and page 06h then asks the scanner for blank-paper detection
// (its edge counts), both sides.
TEST_F(PavikRewriters, BlankPageSkippingBecomesDetection) {
    Bytes option(16, 0);
    option[10] = 0x04;  // skip blank pages
    option[14] = 40;
    const unsigned char cdb[10] = {0xE5, 0, 0x00, 0, 0, 0, 0, 0, 16, 0};
    CSetScanParameterPavik proc(&driver);
    proc.Command(const_cast<unsigned char*>(cdb), 10, option.data(), 16);
    EXPECT_FALSE(pageOf(0x00, CSettings::SCANNER)->view.skip_blank_page());
    EXPECT_EQ(pageOf(0x00, CSettings::SCANNER)->view.blank_page_param(), 0);
    EXPECT_TRUE(pageOf(0x00, CSettings::APPLICATION)->view.skip_blank_page());
    for (unsigned char side : {0, 1}) {
        sendPage(0x06, side, 0x00);
        const auto s = side != 0 ? CSettings::BACK : CSettings::FRONT;
        EXPECT_TRUE(pageOf(0x06, CSettings::SCANNER, s)->view.detect_blank_paper()) << int(side);
        EXPECT_FALSE(pageOf(0x06, CSettings::APPLICATION, s)->view.detect_blank_paper()) << int(side);
        EXPECT_TRUE(pageOf(0x06, CSettings::SCANNER, s)->view.edgeemphasis());
        EXPECT_EQ(pageOf(0x06, CSettings::SCANNER, s)->view.intensity_of_edgeemphasis(), 3);
    }
}

// Automatic size and deskew reach the scanner unless page 02h's scanner
// copy has the platen bit.
TEST_F(PavikRewriters, FlatbedClearsAutomaticSizeAndDeskew) {
    for (bool platen : {false, true}) {
        Bytes both(16, 0);
        both[6] = platen ? 0x10 : 0x00;
        const unsigned char cdb02[10] = {0xE5, 0, 0x02, 0, 0, 0, 0, 0, 16, 0};
        CSetScanParameterPavik proc(&driver);
        proc.Command(const_cast<unsigned char*>(cdb02), 10, both.data(), 16);
        ASSERT_EQ(driver.settings()->flatbed_from_scanner(), platen);
        Bytes rescan(16, 0);
        rescan[6] = 0x08 | 0x30;  // deskew, automatic size
        rescan[15] = 0x30;        // automatic rotation and resolution
        const unsigned char cdb03[10] = {0xE5, 0, 0x03, 0, 0, 0, 0, 0, 16, 0};
        proc.Command(const_cast<unsigned char*>(cdb03), 10, rescan.data(), 16);
        const auto scanner = pageOf(0x03, CSettings::SCANNER);
        EXPECT_EQ(scanner->view.autosize(), platen ? 0 : 3) << platen;
        EXPECT_EQ(scanner->view.deskew(), !platen) << platen;
        EXPECT_FALSE(scanner->view.auto_rotation());
        EXPECT_EQ(scanner->view.auto_resolution(), 0);
        EXPECT_TRUE(pageOf(0x03, CSettings::APPLICATION)->view.deskew());
    }
}

// SCAN goes on as the host sent it: the core's own rewrite would make
// this one duplex (the application asks for automatic size).
TEST_F(PavikRewriters, ScanStartOnlyLogs) {
    Bytes rescan(16, 0);
    rescan[6] = 0x30;
    const unsigned char cdb03[10] = {0xE5, 0, 0x03, 0, 0, 0, 0, 0, 16, 0};
    CSetScanParameterPavik(&driver).Command(const_cast<unsigned char*>(cdb03), 10, rescan.data(), 16);
    CScanCmd core, pavik;
    core.duplex(false);
    pavik.duplex(false);
    CScanStart::change(core, &driver);
    ASSERT_TRUE(core.duplex()) << "the core's rewrite no longer differs";
    CScanStartPavik(&driver).change(pavik);
    EXPECT_FALSE(pavik.duplex());
    EXPECT_NE(roots.mainLog().find("CScanStartPavik::change()"), std::string::npos);
}

// Without a scanner the panel's SEND fails: an error line with the
// result, and the stage all the same.
TEST_F(PavikRewriters, ScanStageWithoutAPanel) {
    CKezMsgQueue queue;
    queue.init(10);
    CSequenceCtrl ctrl(&driver, nullptr);
    std::unique_ptr<IScanSequence> stage(driver.scanner_information()->CreateScanSequence(queue, &ctrl));
    ASSERT_NE(stage, nullptr);
    EXPECT_NE(dynamic_cast<CScanSequencePavik*>(stage.get()), nullptr);
    const std::string log = roots.mainLog();
    const auto at = log.find("panel's scanning screen");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(log.rfind("[ERROR]", at), log.rfind('\n', at) + 1);
}

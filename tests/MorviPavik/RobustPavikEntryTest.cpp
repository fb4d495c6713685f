// Hostile calls at the Pavik entry points, with the debug log on so the
// request dump reads what the callers hand in too: requests of every wrong
// size in buffers holding only their size word, then seeded Pavik requests
// whose special, corner and patch records are missing or short (each on the
// heap exactly as long as the case says), pages whose bands change format
// or size between calls, and calibrations over hostile scans. Nothing may
// crash, read past a record or hang; a null or wrongly sized request
// answers RTN_PAR and leaves the pages alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Kez/KezLogger.h"
#include "MorviPavik/Morvi.h"
#include "MorviZeddik/ModelProfiles.h"
#include "PavikRequest.h"
#include "support/HostileImage.h"
#include "support/ImageFixture.h"
#include "support/HostileStageImage.h"
#include "support/TempRoots.h"
#include "support/TestProfile.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Pavik;
using KezTest::HostileCImg;
using KezTest::HostileGen;
using KezTest::HostileRecord;
using KezPavikTest::grayPage;
using KezPavikTest::Request;

namespace {

using State = CNormalFilter::tagIMAGESTATE;


// One page call of the sixteen (simplex or duplex, band state, the static
// filter or `handle`), the request passed through as it is.
tagRTN pageCall(void* handle, bool duplex, State state, CImg& out, CImg& back, CImg& in, void* request) {
    auto* s = static_cast<tagFILTERSIMPLEXINFO*>(request);
    auto* d = static_cast<tagFILTERDUPLEXINFO*>(request);
    if (handle != nullptr) {
        switch (state) {
            case CNormalFilter::IMAGESTATE_FIRST:
                return duplex ? FilterDuplexFirst(handle, out, back, in, d) : FilterSimplexFirst(handle, out, in, s);
            case CNormalFilter::IMAGESTATE_MIDDLE:
                return duplex ? FilterDuplexMiddle(handle, out, back, in, d) : FilterSimplexMiddle(handle, out, in, s);
            case CNormalFilter::IMAGESTATE_LAST:
                return duplex ? FilterDuplexLast(handle, out, back, in, d) : FilterSimplexLast(handle, out, in, s);
            default: return duplex ? FilterDuplex(handle, out, back, in, d) : FilterSimplex(handle, out, in, s);
        }
    }
    switch (state) {
        case CNormalFilter::IMAGESTATE_FIRST:
            return duplex ? FilterDuplexFirst(out, back, in, d) : FilterSimplexFirst(out, in, s);
        case CNormalFilter::IMAGESTATE_MIDDLE:
            return duplex ? FilterDuplexMiddle(out, back, in, d) : FilterSimplexMiddle(out, in, s);
        case CNormalFilter::IMAGESTATE_LAST:
            return duplex ? FilterDuplexLast(out, back, in, d) : FilterSimplexLast(out, in, s);
        default: return duplex ? FilterDuplex(out, back, in, d) : FilterSimplex(out, in, s);
    }
}

constexpr State kStates[] = {CNormalFilter::IMAGESTATE_WHOLE, CNormalFilter::IMAGESTATE_FIRST,
                             CNormalFilter::IMAGESTATE_MIDDLE, CNormalFilter::IMAGESTATE_LAST};

class RobustPavikEntries : public ::testing::Test {
protected:
    void SetUp() override {
        roots.touchEtc("Morvi.log");
        Kez::KezLogger::createGlobalLogger("Morvi.log");
        handle = createMorvi();
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        deleteMorvi(handle);
        Kez::KezLogger::releaseGlobalLogger();
    }

    KezTest::ScopedModelProfile profile{pavikProfile()};
    KezTest::TempRoots roots;
    void* handle = nullptr;
};

}  // namespace

// Every size but 456 and 704, in a buffer that holds nothing past the size
// word, through every page entry on the static filter and on a handle, and
// through the normal-chain entries; then a null request and a null handle.
TEST_F(RobustPavikEntries, WrongSizedAndNullRequestsAreRefusedBeforeTheirBody) {
    const std::uint64_t sizes[] = {0, 8, 80, 448, 455, 457, 688, 703, 705, 0x80000000u, ~std::uint64_t{0}};
    for (const std::uint64_t size : sizes) {
        auto word = std::make_unique<std::uint64_t>(size);
        for (void* h : {static_cast<void*>(nullptr), handle})
            for (const bool duplex : {false, true})
                for (const State state : kStates) {
                    CImg in = grayPage(12, 3), out, back;
                    EXPECT_EQ(pageCall(h, duplex, state, out, back, in, word.get()), RTN_PAR)
                        << size << (duplex ? " duplex" : " simplex") << " state " << state;
                    EXPECT_TRUE(out.isNull());
                    EXPECT_TRUE(back.isNull());
                    EXPECT_FALSE(in.isNull()) << "a refused request leaves the input";
                }
        CImg in = grayPage(12, 3), out;
        EXPECT_EQ(NormalFilterSimplex(out, in, reinterpret_cast<tagFILTERSIMPLEXINFO*>(word.get()), true), RTN_PAR);
        EXPECT_EQ(NormalFilterFolio(out, in, reinterpret_cast<tagFILTERDUPLEXINFO*>(word.get())), RTN_PAR);
    }
    for (void* h : {static_cast<void*>(nullptr), handle})
        for (const bool duplex : {false, true})
            for (const State state : kStates) {
                CImg in = grayPage(12, 3), out, back;
                EXPECT_EQ(pageCall(h, duplex, state, out, back, in, nullptr), RTN_PAR);
                EXPECT_FALSE(in.isNull());
            }
    CImg in = grayPage(12, 3), out, back;
    tagFILTERSIMPLEXINFO s{};
    s.ulSize = sizeof s;
    EXPECT_EQ(FilterSimplex(static_cast<void*>(nullptr), out, in, &s), RTN_PAR);
    EXPECT_EQ(NormalFilterSimplex(out, in, nullptr, false), RTN_PAR);
    EXPECT_EQ(NormalFilterFolio(out, in, nullptr), RTN_PAR);
    EXPECT_FALSE(in.isNull());
    const std::string log = KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log");
    EXPECT_NE(log.find("CSpecialFilter::setInfo return RTN_PAR. (455 is not match info sizes.)"), std::string::npos);
}

// Seeded Pavik requests: special records of sizes 0 to 80, null or short
// corner, feeding, shadow and patch records (a 168-byte corner record has
// no trims; a 23-byte patch record is one short of the record), hostile
// images, and pages whose bands start, stop and change format anywhere.
TEST_F(RobustPavikEntries, ShortRecordsAndBandsChangingFormat) {
    using KezTest::kGray8;
    using KezTest::kRgb24;
    using KezTest::kRgbLine;
    HostileGen g(0x9A1C);
    for (int i = 0; i < 60; ++i) {
        tagCOLLECTMODEINFO mode{16, static_cast<std::int32_t>(g.pick<int>({0, 1, 1, 1, 2})), 0};
        // Each record's size word no larger than what it holds.
        const std::size_t patchBytes = g.pick<std::size_t>({23, 23, 24, 16, 8});
        HostileRecord<tagPATCHCODEINFO> patch(
            patchBytes, tagPATCHCODEINFO{patchBytes, g.pick<std::uint32_t>({0, 90, 180, 270, 45}),
                                         static_cast<std::uint32_t>(g.word()), 0, 0});
        const std::size_t cornerBytes = g.pick<std::size_t>({200, 201, 208, 168, 8});
        tagDETECT4POINTSINFO c{};
        c.ulSize = cornerBytes;
        c.bCarrierSheetMode = static_cast<std::uint8_t>(g.range(0, 2));
        HostileRecord<tagDETECT4POINTSINFO> corners(cornerBytes, c);
        const std::size_t feedingBytes = g.pick<std::size_t>({40, 16});
        HostileRecord<tagFEEDINGDIRECTIONINFO> feeding(
            feedingBytes, tagFEEDINGDIRECTIONINFO{feedingBytes, g.pick<std::int64_t>({0, 180}), 0, 0, 0});
        const std::size_t shadowBytes = g.pick<std::size_t>({32, 16});
        HostileRecord<tagRMVSHADOWINFO> shadow(shadowBytes, tagRMVSHADOWINFO{shadowBytes, 0, 0, 0});
        auto special = [&] {
            tagSPECIALFILTERINFO s{};
            s.ulSize = g.pick<std::uint64_t>({80, 80, 72, 8, 0});
            if (g.chance(70)) s.pCollectModeInfo = &mode;
            if (g.chance(60)) s.pPatchCodeInfo = patch.get();
            if (g.chance(40)) s.pDetect4PointsInfo = corners.get();
            if (g.chance(30)) s.pFeedingDirectionInfo = feeding.get();
            if (g.chance(20)) s.pRemoveShadowInfo = shadow.get();
            return s;
        };
        const std::int64_t width = g.range(1, 120);
        const Kez::tagIMAGEINFO described =
            CImg::describe(0, 0, width, g.range(0, 60), CImg::calcMinSync(width, 8, 3, 0), 8, g.pick<std::int64_t>({1, 3}),
                           g.pick<std::uint64_t>({0, 1}), g.pick<std::int64_t>({300, 600, 0}), 300);
        tagFILTERSIMPLEXINFO simplex{};
        simplex.ulSize = sizeof simplex;
        simplex.input = simplex.output = described;
        simplex.normal.ulSize = g.pick<std::uint64_t>({160, 112, 0});
        simplex.normal.bInverse = g.chance(30);
        simplex.special = special();
        tagFILTERDUPLEXINFO duplex{};
        duplex.ulSize = sizeof duplex;
        duplex.input = duplex.output = described;
        duplex.normalFront = duplex.normalBack = simplex.normal;
        duplex.bFolio = g.chance(30);
        duplex.specialFront = special();
        duplex.specialBack = special();
        const bool useDuplex = g.chance(50);
        void* request = useDuplex ? static_cast<void*>(&duplex) : static_cast<void*>(&simplex);
        void* h = g.chance(50) ? handle : nullptr;
        const std::int64_t bands = g.range(0, 4);
        for (std::int64_t k = 0; k <= bands; ++k) {
            State state = bands == 0     ? CNormalFilter::IMAGESTATE_WHOLE
                          : k == 0       ? CNormalFilter::IMAGESTATE_FIRST
                          : k == bands   ? CNormalFilter::IMAGESTATE_LAST
                                         : CNormalFilter::IMAGESTATE_MIDDLE;
            if (g.chance(10)) state = kStates[g.range(0, 3)];
            // Each band its own format and width some of the time.
            HostileCImg in(g, {kGray8, kRgb24, kRgbLine}, 15, g.chance(70) ? width : 140, 20);
            CImg out, back;
            const std::uint32_t detectedBefore =
                patch.bytes() >= offsetof(tagPATCHCODEINFO, uiPadding) ? patch.get()->uiDetected : 0;
            pageCall(h, useDuplex, state, out, back, in, request);
            if (patch.get()->ulSize != sizeof(tagPATCHCODEINFO) && patch.bytes() >= offsetof(tagPATCHCODEINFO, uiPadding)) {
                EXPECT_EQ(patch.get()->uiDetected, detectedBefore) << "a short patch record is never written";
            }
        }
    }
    // After all that, a plain page still goes through both filters.
    CImg page = grayPage(24, 6), out;
    Request plain(page);
    tagFILTERSIMPLEXINFO& s = plain.r;
    for (void* h : {static_cast<void*>(nullptr), handle}) {
        CImg in = page;
        EXPECT_EQ(h == nullptr ? FilterSimplex(out, in, &s) : FilterSimplex(h, out, in, &s), RTN_OK);
        EXPECT_EQ(KezTest::allBytes(out), KezTest::allBytes(page));
    }
}

// A feeding-direction or shadow record shorter than its layout refuses the
// request (the steps read them whole); the debug dump of a 168-byte corner
// record stops before the trims it does not have.
TEST_F(RobustPavikEntries, ShortSideRecordsAreRefusedOrDumpedOnlyAsFarAsTheyReach) {
    CImg page = grayPage(24, 6);
    Request plain(page);
    tagFILTERSIMPLEXINFO& s = plain.r;
    HostileRecord<tagFEEDINGDIRECTIONINFO> shortFeeding(16, tagFEEDINGDIRECTIONINFO{16, 180, 0, 0, 0});
    HostileRecord<tagRMVSHADOWINFO> shortShadow(24, tagRMVSHADOWINFO{24, 6, 0, 0});
    tagFEEDINGDIRECTIONINFO feeding{40, 0, 6, 0, 0};
    struct Case {
        const char* name;
        tagFEEDINGDIRECTIONINFO* feeding;
        tagRMVSHADOWINFO* shadow;
        tagRTN expect;
    } cases[] = {
        {"16-byte feeding record", shortFeeding.get(), nullptr, RTN_PAR},
        {"24-byte shadow record", nullptr, shortShadow.get(), RTN_PAR},
        {"whole feeding record", &feeding, nullptr, RTN_OK},
    };
    for (const Case& c : cases) {
        s.special.pFeedingDirectionInfo = c.feeding;
        s.special.pRemoveShadowInfo = c.shadow;
        for (void* h : {static_cast<void*>(nullptr), handle}) {
            CImg in = page, out;
            EXPECT_EQ(h == nullptr ? FilterSimplex(out, in, &s) : FilterSimplex(h, out, in, &s), c.expect) << c.name;
            EXPECT_EQ(out.isNull(), c.expect != RTN_OK) << c.name;
        }
    }

    s.special.pFeedingDirectionInfo = nullptr;
    s.special.pRemoveShadowInfo = nullptr;
    tagDETECT4POINTSINFO c{};
    c.ulSize = 168;
    c.lTopMargin = 11;
    HostileRecord<tagDETECT4POINTSINFO> corners(168, c);
    s.special.pDetect4PointsInfo = corners.get();
    CImg in = page, out;
    FilterSimplex(out, in, &s);
    Kez::KezLogger::releaseGlobalLogger();
    const std::string log = KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log");
    EXPECT_NE(log.find("\t    .ulSize                          168\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t    .lRightMargin                      0\n\t.pFeedingDirectionInfo"), std::string::npos)
        << "no trim lines past a 168-byte record";
}

// The light adjustment over hostile scans, references and light-curve
// blocks (null with a length, short, random), on the static filter and on a
// handle; a null record answers RTN_PAR at every step.
TEST_F(RobustPavikEntries, CalibrationOverHostileScansAndBlocks) {
    using KezTest::kGray8;
    using KezTest::kRgb24;
    using KezTest::kRgbLine;
    const KezTest::PixelFormat kWide16{16, 3, 0}, kWideLine16{16, 3, 1}, kGray16{16, 1, 0};
    HostileGen g(0x6D20);
    for (int i = 0; i < 24; ++i) {
        tagADJUSTINFO info{};
        info.ulSize = sizeof info;
        info.bDuplex = g.chance(50);
        info.lXResolution = g.pick<std::int64_t>({300, 600, 400, 0});
        info.ScanMode = static_cast<std::int32_t>(g.range(0, 2));
        info.FrontLightSorce = static_cast<std::int32_t>(g.range(-1, 7));
        info.BackLightSorce = static_cast<std::int32_t>(g.range(-1, 7));
        tagADJUSTINFO* rec = g.chance(10) ? nullptr : &info;
        const long set = AdjustLightFirst(rec, g.pick<long>({0, 2, -1}));
        if (rec == nullptr) {
            EXPECT_EQ(set, RTN_PAR);
        }
        for (int step = 0; step < 9; ++step) {
            HostileCImg scan(g, {kRgbLine, kRgb24, kGray8, kWide16}, 40, 80, 6);
            const tagRTN r = AdjustLightNext(scan, rec);
            if (rec == nullptr) {
            EXPECT_EQ(r, RTN_PAR);
        }
        }
        HostileCImg last(g, {kRgbLine, kRgb24, kGray8}, 40, 80, 6);
        CImg front, back;
        AdjustLightLast(front, back, last, rec);
        HostileCImg white(g, {kWide16, kWideLine16, kGray16, kGray8}, 30, 60, 2);
        HostileCImg black(g, {kWide16, kWideLine16, kGray16, kGray8}, 30, 60, 2);
        std::vector<unsigned char> block(static_cast<std::size_t>(g.pick<int>({0, 16, 1024, 4096})));
        for (unsigned char& b : block) b = static_cast<unsigned char>(g.word());
        // A block with its own length, or none with a length.
        unsigned char* curve = block.empty() || g.chance(20) ? nullptr : block.data();
        const unsigned long length = curve == nullptr && g.chance(50) ? 4096 : static_cast<unsigned long>(block.size());
        const tagSIDE side = g.chance(50) ? SIDE_FRONT : SIDE_BACK;
        const tagRTN fix = g.chance(50) ? AdjustLightFix(white, black, rec, side, curve, length)
                                        : AdjustLightFix(handle, white, black, rec, side, curve, length);
        if (rec == nullptr) {
            EXPECT_EQ(fix, RTN_PAR);
        }
    }
}

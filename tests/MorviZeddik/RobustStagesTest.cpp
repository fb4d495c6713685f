// Hostile images, records and band sequences fed to every stage, whole
// (setInfo then IP) and band by band through a controller. Seeded and fixed
// in number; every image buffer is exactly the descriptor's tImageSize and
// every record exactly as long as the case says, so the sanitizer build sees
// any access past them. A case passes when nothing crashes, overruns, hangs
// or leaks, and a stage never answers RTN_OK for an image whose buffer
// cannot hold its rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/IpInfo.h"
#include "MorviZeddik/AutoSize.h"
#include "MorviZeddik/BinIPFilter.h"
#include "MorviZeddik/ColorGapCorrect.h"
#include "MorviZeddik/ColorOrGrayThresholdBuilder.h"
#include "MorviZeddik/ColorToGray.h"
#include "MorviZeddik/CutStages.h"
#include "MorviZeddik/DetectColorOrGray.h"
#include "MorviZeddik/DetectRes.h"
#include "MorviZeddik/DirectionColorStages.h"
#include "MorviZeddik/DropOutColor.h"
#include "MorviZeddik/EPubFilter.h"
#include "MorviZeddik/EmphasisEdge.h"
#include "MorviZeddik/EmphasisColor.h"
#include "MorviZeddik/EraseBackPage.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/GrayToBinary.h"
#include "MorviZeddik/IPController.h"
#include "MorviZeddik/IsBlankPage.h"
#include "MorviZeddik/ModelProfiles.h"
#include "MorviZeddik/Inverse.h"
#include "MorviZeddik/NormalFilter.h"
#include "MorviZeddik/ResolutionConvertNormal.h"
#include "MorviZeddik/ResolutionConvertWithReduceMoire.h"
#include "MorviZeddik/Rotate90x.h"
#include "MorviZeddik/SkewCorrection.h"
#include "MorviZeddik/Morvi.h"
#include "MorviZeddik/SpecialFilter.h"
#include "MorviZeddik/TextImageDirection.h"
#include "support/FakeRecognition.h"
#include "support/HostileImage.h"
#include "support/HostileStageImage.h"
#include "support/TestProfile.h"
#include "MorviPavik/DetectPatchCode.h"
#include "MorviZeddik/MakePage.h"
#include "MorviZeddik/PutImageOnSide.h"
#include "support/FilterFixtures.h"
#include "MorviZeddik/CollectArray.h"
#include "MorviZeddik/CollectArrayForJpeg.h"
#include "MorviZeddik/Shading.h"
#include "MorviZeddik/Detect4Points.h"
#include "support/ImageFixture.h"

using namespace Kez::Morvi;
using KezTest::HostileCImg;
using KezTest::HostileGen;
using KezTest::kBit1;
using KezTest::kGray8;
using KezTest::kRgb24;
using KezTest::kRgbLine;
using KezTest::PixelFormat;

namespace {

// A record of exactly `bytes` bytes (null when empty).
class RecordBytes {
public:
    RecordBytes() = default;
    // The bytes are copied into an array of exactly their number, because a vector may own spare
    // capacity and an access past the record could then go unnoticed. No bytes give a null
    // pointer, which is how a missing record reaches a stage.
    explicit RecordBytes(const std::vector<std::uint8_t>& bytes)
        : m_size(bytes.size()), m_buf(bytes.empty() ? nullptr : new std::uint8_t[bytes.size()]) {
        if (!bytes.empty()) std::memcpy(m_buf.get(), bytes.data(), bytes.size());
    }
    void* get() { return m_buf.get(); }

private:
    std::size_t m_size = 0;
    std::unique_ptr<std::uint8_t[]> m_buf;
};

// The object is copied byte for byte, so T has to be trivially copyable. Pointers inside it are
// copied as they are, and what they point to must outlive the record.
template <class T>
std::vector<std::uint8_t> bytesOf(const T& value) {
    std::vector<std::uint8_t> v(sizeof(T));
    std::memcpy(v.data(), &value, sizeof(T));
    return v;
}

// The controller kinds a stage runs in unless its case says otherwise.
const std::vector<int> kAllKinds = {0, 2, 3, 4, 4};

// A stage under test: how to make it, the formats it is meant for, and a
// well-formed record for an image.
struct StageCase {
    // The name also seeds the random sequence of the case and becomes part of the test's name, so
    // it has to be unique and made of letters, digits and underscores.
    const char* name;
    // A new stage is made for each page or controller, so damage done by one case does not reach
    // the next one.
    std::function<std::unique_ptr<CIPBase>()> make;
    // Formats are drawn evenly from this list, so naming one twice doubles its share: {kBit1,
    // kBit1, kGray8} gives 1-bit images two times out of three.
    std::vector<PixelFormat> formats;
    std::function<std::vector<std::uint8_t>(HostileGen&, const Kez::tagIMAGEINFO&)> record;  // empty: no record
    // When set, the first 8 bytes are kept right while the rest is scrambled, and the cases with
    // short records and wrong sizes are added.
    bool sizeField;  // the record starts with its size (8 bytes)
    std::vector<int> kinds = kAllKinds;  // controller kinds the stage is run in
    // The record holds the caller's pointers: its bytes are not scrambled
    // (its maker varies the other fields itself).
    bool pointers = false;
    // Bytes [keepFrom, keepTo) of the record are never scrambled (a pointer
    // the caller owns, which the stage writes through).
    std::size_t keepFrom = 0, keepTo = 0;
    // The model profile the stage runs under (null: the tests' default).
    const ModelProfile* profile = nullptr;
};

// The case's model profile for as long as it runs.
struct CaseProfile {
    // The profile object exists only if the case names one, which is why it sits in an optional.
    // It has to be declared before any stage or record is made and stay in scope until the last
    // one is used.
    explicit CaseProfile(const StageCase& s) {
        if (s.profile != nullptr) scoped.emplace(*s.profile);
    }
    std::optional<KezTest::ScopedModelProfile> scoped;
};

// The record of a case made hostile: missing, cut short, wrong size, or
// random contents behind a right size.
RecordBytes hostileRecord(HostileGen& g, const StageCase& s, const Kez::tagIMAGEINFO& img) {
    // A stage that takes no record gets null half the time and otherwise 8 bytes that mean nothing
    // to it, which it has to ignore.
    if (!s.record) return g.chance(50) ? RecordBytes{} : RecordBytes(std::vector<std::uint8_t>(8, 0xA5));
    std::vector<std::uint8_t> bytes = s.record(g, img);
    // One draw splits the outcomes: below 8 no record, 8 to 17 cut short, 18 to 27 a wrong size,
    // 28 to 39 scrambled, and the remaining 60 percent well formed. Without a size field the range
    // 8 to 39 is all scrambling, unless the record holds pointers, in which case it stays as made.
    const std::int64_t pick = g.range(0, 99);
    if (pick < 8) return RecordBytes{};
    if (pick < 18 && s.sizeField) {
        // A short record that says so.
        bytes.resize(static_cast<std::size_t>(g.range(8, static_cast<std::int64_t>(bytes.size()) - 1)));
        const std::uint64_t size = bytes.size();
        std::memcpy(bytes.data(), &size, 8);
    } else if (pick < 28 && s.sizeField) {
        // Here the buffer keeps its proper length and only the stated size is wrong: zero, one
        // byte off either way, the largest value, or 2^40. Code that trusted the stated size would
        // read past the buffer.
        const std::uint64_t size = g.pick<std::uint64_t>({0, bytes.size() - 1, bytes.size() + 1, ~std::uint64_t{0},
                                                          std::uint64_t{1} << 40});
        std::memcpy(bytes.data(), &size, 8);
    } else if (pick < 40 && !s.pointers) {
        // Scrambling begins after the size field when there is one, so the record gets past a
        // check of its size and the random contents are really read. Each byte changes with a
        // chance of 30 percent, except those in the protected range.
        for (std::size_t k = s.sizeField ? 8 : 0; k < bytes.size(); ++k)
            if (g.chance(30) && (k < s.keepFrom || k >= s.keepTo)) bytes[k] = static_cast<std::uint8_t>(g.word());
    }
    return RecordBytes(bytes);
}

// The text-direction stage over the scripted recognition library, installed
// for the stage's lifetime, so the cases do not wait on the engine.
class FakedTextImageDirection : public CTextImageDirection {
public:
    // The base class is constructed before m_library and destroyed after it, so the base
    // constructor and destructor run while this object's scripted library is not in place.
    FakedTextImageDirection() : CTextImageDirection(nullptr) {}

private:
    KezTest::FakeRecognition m_library{90};
};

// Gives the output size that matches a change of resolution: 60 samples from 300 to 200 dpi are
// 200 * 60 / 300 = 40. A hostile size outside 1 to 99999 is replaced by 10, which keeps the
// product from overflowing. The divisor must not be 0.
std::int64_t scaledSize(std::int64_t in, std::int64_t out, std::int64_t res) {
    return in > 0 && in < 100000 ? out * in / res : 10;
}

// Where the blank-page stage writes its verdicts.
std::uint8_t blankVerdict = 0;

// The other side of the side-by-side stage's cases.
HostileCImg* otherSide = nullptr;

// The list is built anew on each call, and a test finds its case by position, so the order must be
// the same each time. Objects that the records point to are static or global, since the lambdas
// return only bytes.
std::vector<StageCase> stageCases() {
    std::vector<StageCase> cases;
    cases.push_back({"AutoSize", [] { return std::make_unique<CAutoSize>(); }, {kGray8, kRgb24, kRgbLine, kBit1},
                     [](HostileGen& g, const Kez::tagIMAGEINFO& img) {
                         // Coordinates are drawn at and around the edges of the image, where
                         // off-by-one errors show, along with huge and negative ones. An extent
                         // that is itself hostile is replaced by 20 first, so that extent + 1
                         // cannot overflow.
                         auto coord = [&g](std::int64_t extent) {
                             if (extent <= 0 || extent > 4096) extent = 20;
                             return g.pick<std::int64_t>({0, 1, extent / 2, extent - 1, extent, extent + 1, -1,
                                                          KezTest::kHugeValue, KezTest::kMinValue});
                         };
                         return bytesOf(tagAUTOSIZEINFO{40, coord(img.lWidth), coord(img.lHeight), coord(img.lWidth),
                                                        coord(img.lHeight)});
                     },
                     true, {CIPController<CIPBase>::KIND_PAGE}});
    cases.push_back({"IsBlankPage", [] { return std::make_unique<CIsBlankPage>(); }, {kGray8, kRgb24, kBit1, kRgbLine},
                     [](HostileGen& g, const Kez::tagIMAGEINFO&) {
                         CIsBlankPage::tagINFO r{};
                         r.ulSize = sizeof r;
                         r.lBlankSkipSlice = g.pick<std::int64_t>({0, 10, 20, 50, 100, 1000, -1, KezTest::kHugeValue});
                         // One record in ten has no place for the verdict. The pointer's bytes are
                         // given to the case as its protected range, because the stage writes
                         // through it and a scrambled address would make the test itself crash.
                         r.pbResult = g.chance(90) ? &blankVerdict : nullptr;
                         r.ucEdgeSlice1 = static_cast<std::uint8_t>(g.word());
                         r.ucEdgeSlice2 = static_cast<std::uint8_t>(g.word());
                         return bytesOf(r);
                     },
                     true, {CIPController<CIPBase>::KIND_PAGE}, false, offsetof(CIsBlankPage::tagINFO, pbResult),
                     offsetof(CIsBlankPage::tagINFO, pbResult) + sizeof(void*)});
    // The mode values include 0 and the largest 64-bit number besides the small ones, so a lookup
    // by mode without a range check would leave its table.
    cases.push_back({"BinIPFilter", [] { return std::make_unique<CBinIPFilter>(); }, {kBit1, kBit1, kGray8},
                     [](HostileGen& g, const Kez::tagIMAGEINFO&) {
                         return bytesOf(tagBINIPFILTERINFO{16, g.pick<std::uint64_t>({1, 2, 3, 0, ~0ull})});
                     },
                     true});
    // This stage has no record maker, so hostileRecord hands it null or a few meaningless bytes.
    cases.push_back({"ColorToGray", [] { return std::make_unique<CColorToGray>(); }, {kRgb24, kRgbLine, kGray8},
                     nullptr, false});
    cases.push_back({"Inverse", [] { return std::make_unique<CInverse>(); }, {kBit1, kGray8, kRgb24, kRgbLine},
                     nullptr, false});
    cases.push_back({"DetectColorOrGray", [] { return std::make_unique<CDetectColorOrGray>(); },
                     {kRgb24, kRgb24, kGray8, kRgbLine, kBit1},
                     [](HostileGen& g, const Kez::tagIMAGEINFO&) {
                         // The record only points to these objects, so they are static and stay
                         // valid after the lambda returns. They are filled again for each new
                         // record, which is fine as long as the tests use a record before making
                         // the next one.
                         static tagDETECTCOLORSETTINGS settings{};
                         static std::uint32_t result = 0;
                         static ColorOrGrayThresholdBuilderImp builder;
                         settings.lSensitivityOfAutoColor = g.pick<std::int64_t>({1, 2, 3, 0, -1});
                         settings.ulIntensityOfAutoColor = g.pick<std::uint64_t>({1, 2, 3, 7, 0, ~0ull});
                         settings.Mode = g.pick<std::uint32_t>({0, 1, 2, 3});
                         settings.lLength = g.pick<std::int64_t>({0, 100, -1, KezTest::kHugeValue});
                         builder.setSensitivity(g.pick<int>({1, 4, 0, 9}));
                         tagDETECTCOLORORGRAYINFO r{};
                         r.ulSize = 64;
                         // Each of the three pointers is missing now and then. Null is the only
                         // bad pointer tried, because an invalid address could not be detected by
                         // the stage.
                         r.pSettings = g.chance(5) ? nullptr : &settings;
                         r.pBuilder = g.chance(50) ? &builder : nullptr;
                         for (auto& b : r.byTuning) b = static_cast<std::uint8_t>(g.word());
                         r.pResult = g.chance(10) ? nullptr : &result;
                         r.lGrayIntensity = g.pick<std::int64_t>({1, 2, 7, 0, 9, KezTest::kMinValue});
                         return bytesOf(r);
                     },
                     true, kAllKinds, true});
    cases.push_back({"DetectRes", [] { return std::make_unique<CDetectRes>(); }, {kGray8, kRgb24, kRgbLine, kBit1},
                     [](HostileGen& g, const Kez::tagIMAGEINFO&) {
                         static std::int64_t result = 0;
                         // Zero is listed twice so that a third of the margins leave the image
                         // whole. The others trim it, reach outside it, or are larger than any
                         // page tried here.
                         auto margin = [&] { return g.pick<std::int64_t>({0, 0, 5, -3, 1000, KezTest::kHugeValue}); };
                         tagDETECTRESINFO r{48, g.chance(10) ? nullptr : &result, margin(), margin(), margin(),
                                            margin()};
                         return bytesOf(r);
                     },
                     true, kAllKinds, true});
    cases.push_back({"DetectPatch", [] { return std::make_unique<Pavik::CDetectPatchCode>(); },
                     {kGray8, kRgb24, kRgbLine, kBit1},
                     [](HostileGen& g, const Kez::tagIMAGEINFO&) {
                         // The angle is mostly a quarter turn, with 45 and the largest value as
                         // ones that are not. The second field is a random word.
                         return bytesOf(Pavik::tagPATCHCODEINFO{24, g.pick<std::uint32_t>({0, 90, 180, 270, 45, ~0u}),
                                                                static_cast<std::uint32_t>(g.word()), 0, 0});
                     },
                     true});
    cases.push_back({"DropOutColor", [] { return std::make_unique<CDropOutColor>(); }, {kRgb24, kRgbLine, kGray8},
                     [](HostileGen& g, const Kez::tagIMAGEINFO&) {
                         tagDROPOUTCOLORINFO r{};
                         r.ulSize = 40;
                         // The colour number is taken from 0 to 4 and the largest 64-bit value.
                         r.lpColor = g.pick<std::uint64_t>({0, 1, 2, 3, 4, ~0ull});
                         return bytesOf(r);
                     },
                     true});
    cases.push_back({"EmphasisColor", [] { return std::make_unique<CEmphasisColor>(); }, {kRgb24, kRgbLine, kGray8},
                     [](HostileGen& g, const Kez::tagIMAGEINFO&) {
                         tagEMPHASISCOLORINFO r{};
                         r.ulSize = 40;
                         r.lpColor = g.pick<std::uint64_t>({0, 1, 2, 3, 4, ~0ull});
                         return bytesOf(r);
                     },
                     true});
    cases.push_back({"ColorGapCorrect", [] { return std::make_unique<CColorGapCorrect>(); },
                     {kRgb24, kRgb24, kGray8, kRgbLine, kBit1},
                     [](HostileGen& g, const Kez::tagIMAGEINFO&) {
                         // Only one controller kind is listed for this stage, the one that also
                         // runs the last step on an empty last band.
                         return bytesOf(tagCOLORGAPCORRECTINFO{16, g.pick<std::uint64_t>({0, 1, 2, 5, 6, ~0ull})});
                     },
                     true, {CIPController<CIPBase>::KIND_STREAM_FLUSH}});
    cases.push_back({"EmphasisEdge", [] { return std::make_unique<CEmphasisEdge>(); }, {kGray8, kRgb24, kRgbLine, kBit1},
                     [](HostileGen& g, const Kez::tagIMAGEINFO&) {
                         CEmphasisEdge::tagINFO r{};
                         // The maker gets the size wrong by itself in up to one record in ten, and
                         // the case is marked as having no size field. Scrambling may therefore
                         // hit the size too.
                         r.ulSize = g.chance(90) ? 88 : g.pick<std::uint64_t>({0, 87, 89, ~0ull});
                         r.ulLevel = g.pick<std::uint64_t>({1, 2, 5, 6, 10, 1025, 1029, 3073, 3077, 513, 11, 0,
                                                            ~0ull});
                         r.bUseParameter = static_cast<std::uint8_t>(g.range(0, 1));
                         // The coefficients run from ordinary small values to the limits of 64
                         // bits, so sums and products built from them are pushed towards overflow.
                         for (auto& k : r.lCoefficient)
                             k = g.pick<std::int64_t>({0, 1, 2, 16, 255, -1, KezTest::kHugeValue, KezTest::kMinValue});
                         return bytesOf(r);
                     },
                     false, {CIPController<CIPBase>::KIND_STREAM_FLUSH}});
    cases.push_back({"EPubFilter", [] { return std::make_unique<CEPubFilter>(); }, {kBit1, kBit1, kGray8},
                     [](HostileGen& g, const Kez::tagIMAGEINFO&) {
                         return bytesOf(tagEPUBFILTERINFO{16, g.pick<std::uint64_t>({1, 3, 6, 0x2003, 0, 7, ~0ull})});
                     },
                     true, {CIPController<CIPBase>::KIND_PAGE}});
    cases.push_back({"EraseBackPage", [] { return std::make_unique<CEraseBackPage>(); }, {kGray8, kRgb24, kRgbLine},
                     [](HostileGen& g, const Kez::tagIMAGEINFO&) {
                         tagERASEBACKPAGEINFO r{};
                         r.ulSize = 24;
                         // The values lie inside, at and just past what small tables would hold: 7
                         // beside 8 here, and 255 beside 256 for the threshold.
                         r.ulCoefficient = g.pick<std::uint64_t>({1, 4, 7, 0, 8, ~0ull});
                         r.ulThreshold = g.pick<std::uint64_t>({0, 10, 255, 256, ~0ull});
                         return bytesOf(r);
                     },
                     true});
    cases.push_back({"GRC", [] { return std::make_unique<CGRC>(); }, {kGray8, kRgb24, kRgbLine, kBit1},
                     [](HostileGen& g, const Kez::tagIMAGEINFO&) {
                         CGRC::tagINFO r{};
                         r.ulSize = 1048;
                         r.ucBrightness = static_cast<std::uint8_t>(g.word());
                         r.ucContrast = static_cast<std::uint8_t>(g.word());
                         // Gray and red get the identity table, green and blue the reversed one,
                         // so the channels are treated differently whenever the tables are
                         // applied.
                         for (int k = 0; k < 256; ++k) {
                             r.ucGrayTable[k] = r.ucRedTable[k] = static_cast<std::uint8_t>(k);
                             r.ucGreenTable[k] = r.ucBlueTable[k] = static_cast<std::uint8_t>(255 - k);
                         }
                         r.nCurveSet = g.pick<std::int32_t>({0, 1, 2, -1, INT32_MAX});
                         return bytesOf(r);
                     },
                     true});
    cases.push_back({"GrayToBinary", [] { return std::make_unique<CGrayToBinary>(); }, {kGray8, kGray8, kRgb24, kBit1},
                     [](HostileGen& g, const Kez::tagIMAGEINFO&) {
                         CGrayToBinary::tagINFO r{};
                         r.ulSize = 40;
                         // Known and unknown method numbers are mixed, up to the largest 64-bit
                         // value, and the brightness and contrast below go past the 0 to 255 of a
                         // byte.
                         r.Method = g.pick<std::uint64_t>({0, 1, 5, 8, 10, 129, 7, 99, ~0ull});
                         r.ulBrightness = g.pick<std::uint64_t>({0, 128, 255, 256, ~0ull});
                         r.ulContrast = g.pick<std::uint64_t>({0, 128, 255, 1000, ~0ull});
                         r.nCurveSet = g.pick<std::int32_t>({0, 1, 2, -1});
                         return bytesOf(r);
                     },
                     true});
    // Shared by both resolution stages. Each field is consistent with the image most of the time,
    // so that many records pass the checks and the conversion itself meets the hostile image; a
    // wrong value in one field is then tried against good ones in the others.
    auto resolutionRecord = [](HostileGen& g, const Kez::tagIMAGEINFO& img) {
        tagRESOLUTIONCONVERTINFO r{};
        r.lSize = 72;
        // A nonsensical resolution in the image falls back to 300, so inRes is positive and can be
        // used as the divisor in scaledSize.
        const std::int64_t inRes = img.lXResolution > 0 && img.lXResolution < 10000 ? img.lXResolution : 300;
        r.lInXResolution = g.chance(90) ? inRes : g.pick<std::int64_t>({0, -1, KezTest::kHugeValue});
        r.lInYResolution = g.chance(90) ? inRes : g.pick<std::int64_t>({0, -1, KezTest::kHugeValue});
        // Equal, half and double resolutions follow the image, so the unchanged, reducing and
        // enlarging paths are all reached. For an image at 300 these are 300, 150 and 600.
        r.lOutXResolution = g.pick<std::int64_t>({inRes, inRes / 2, inRes * 2, 200, 100, 150, 0, -1, 1});
        r.lOutYResolution = g.chance(80) ? r.lOutXResolution : g.pick<std::int64_t>({200, 400, 0, -1});
        r.lInWidth = g.chance(90) ? img.lWidth : g.pick<std::int64_t>({0, -1, KezTest::kHugeValue});
        r.lInHeight = g.chance(90) ? img.lHeight : g.pick<std::int64_t>({0, -1, KezTest::kHugeValue});
        // The drawn output resolution may be 0 or -1. The size is then computed with 1, which
        // keeps it from going negative while the record still carries the bad resolution.
        const std::int64_t ox = r.lOutXResolution > 0 ? r.lOutXResolution : 1;
        const std::int64_t oy = r.lOutYResolution > 0 ? r.lOutYResolution : 1;
        r.lOutWidth = g.chance(90) ? scaledSize(img.lWidth, ox, inRes)
                                   : g.pick<std::int64_t>({0, -1, KezTest::kHugeValue, 1 << 20});
        r.lOutHeight = g.chance(90) ? scaledSize(img.lHeight, oy, inRes)
                                    : g.pick<std::int64_t>({0, -1, KezTest::kHugeValue, 1 << 20});
        return bytesOf(r);
    };
    cases.push_back({"ResolutionConvertNormal", [] { return std::make_unique<CResolutionConvertNormal>(); },
                     {kBit1, kGray8, kRgb24, kRgbLine}, resolutionRecord, true});
    cases.push_back({"ResolutionConvertWithReduceMoire",
                     [] { return std::make_unique<CResolutionConvertWithReduceMoire>(); },
                     {kGray8, kRgb24, kRgbLine, kBit1}, resolutionRecord, true});
    cases.push_back({"Rotate90x", [] { return std::make_unique<CRotate90x>(); }, {kBit1, kGray8, kRgb24, kRgbLine},
                     [](HostileGen& g, const Kez::tagIMAGEINFO&) {
                         return bytesOf(tagROTATE90XINFO{
                             16, g.pick<std::int64_t>({0, 90, 180, 270, -180, -90, 45, 360, KezTest::kMinValue})});
                     },
                     true});
    cases.push_back({"SkewCorrection", [] { return std::make_unique<CSkewCorrection>(); }, {kGray8, kRgb24, kBit1},
                     [](HostileGen& g, const Kez::tagIMAGEINFO& img) {
                         tagSKEWCORRECTIONINFO r{};
                         // The fixed sizes and corner points are built from the image's
                         // dimensions, so hostile dimensions are replaced by 40 and 20 before any
                         // arithmetic is done on them.
                         const std::int64_t w = img.lWidth > 0 && img.lWidth < 4096 ? img.lWidth : 40;
                         const std::int64_t h = img.lHeight > 0 && img.lHeight < 4096 ? img.lHeight : 20;
                         // A point usually lies within 2 samples of its corner, which gives a
                         // slightly skewed quadrangle and may fall just outside the image. In 8 of
                         // 100 cases both coordinates are taken from negative, zero and extreme
                         // values.
                         auto pt = [&](std::int64_t x, std::int64_t y) {
                             if (g.chance(8))
                                 return Kez::tagPOINT{g.pick<std::int64_t>({-1, KezTest::kHugeValue, KezTest::kMinValue}),
                                                      g.pick<std::int64_t>({-1, KezTest::kHugeValue, 0})};
                             return Kez::tagPOINT{x + g.range(-2, 2), y + g.range(-2, 2)};
                         };
                         r.ptTopLeft = pt(1, 2);
                         r.ptTopRight = pt(w - 2, 1);
                         r.ptBottomLeft = pt(2, h - 2);
                         r.ptBottomRight = pt(w - 1, h - 3);
                         r.ptSlant = {g.range(-100, 100), 1024};
                         // The fixed size is drawn from the image's own size, 1, 0 and -1, and the
                         // width also from 2^20, which asks for a far larger output than the
                         // input.
                         r.szFixed = {g.pick<std::int64_t>({w, 1, 0, -1, 1 << 20}), g.pick<std::int64_t>({h, 1, 0, -1})};
                         r.bUseDetectedSize = static_cast<std::uint8_t>(g.range(0, 2));
                         r.dwAlignRight = static_cast<std::uint32_t>(g.range(0, 2));
                         r.rgbFill = {1, 2, 3, 4};
                         r.bByContents = static_cast<std::uint8_t>(g.range(0, 2));
                         r.byBinLevel = static_cast<std::uint8_t>(g.word());
                         return bytesOf(r);
                     },
                     false});
    cases.push_back({"TextImageDirection", [] { return std::make_unique<FakedTextImageDirection>(); },
                     {kBit1, kGray8, kRgb24, kRgbLine},
                     [](HostileGen& g, const Kez::tagIMAGEINFO&) {
                         // The first choice lists 3 twice, so two fifths of the records ask for
                         // it; the other values include one with all bits set.
                         return bytesOf(tagTEXTIMAGEDIRECTIONINFO{
                             24, g.pick<std::uint32_t>({3, 3, 0, 1, 0xFFFFFFFF}), g.pick<std::uint32_t>({0, 1252, 7}),
                             g.pick<std::int64_t>({0, 90, -1})});
                     },
                     true, {CIPController<CIPBase>::KIND_PAGE}});
    cases.push_back({"MakePage", [] { return std::make_unique<CMakePage>(); }, {kGray8, kRgb24, kRgbLine, kBit1},
                     [](HostileGen& g, const Kez::tagIMAGEINFO&) {
                         // The record is a bare 4-byte number without a size field, so its bytes
                         // are copied out directly. The values run from -1 to 4.
                         const std::int32_t target = g.pick<std::int32_t>({0, 1, 2, 3, 4, -1});
                         return std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&target),
                                                          reinterpret_cast<const std::uint8_t*>(&target) + 4);
                     },
                     false, {CIPController<CIPBase>::KIND_PAGE}});
    cases.push_back({"PutImageOnSide", [] { return std::make_unique<CPutImageOnSide>(); },
                     {kGray8, kRgb24, kRgbLine, kBit1},
                     [](HostileGen& g, const Kez::tagIMAGEINFO& img) {
                         // The other side: mostly the same format, of any height.
                         delete otherSide;
                         // The other side copies the format of the image under test, but only if
                         // the fields form a usable format. A mutated descriptor could name a
                         // depth or order for which no valid image can be made.
                         const PixelFormat f{img.lBps, img.lSpp, static_cast<std::uint32_t>(img.ulRGBOrder)};
                         const bool same = g.chance(80) && (img.lBps == 1 || img.lBps == 8) && img.lSpp > 0 &&
                                           img.lSpp <= 3 && img.ulRGBOrder <= 1;
                         KezTest::HostileImage other =
                             g.valid(g.range(1, 60), g.range(0, 30), same ? f : g.pick({kGray8, kRgb24, kBit1}));
                         if (g.chance(10)) g.mutate(other);
                         // The record carries a plain pointer, so the image is owned by the global
                         // and lives until the next record is made. A record must therefore be
                         // used before another one is requested.
                         otherSide = new HostileCImg(std::move(other));
                         tagPUTIMAGEONSIDEINFO r{48, static_cast<std::int32_t>(g.range(0, 2)), 0, otherSide,
                                                 g.chance(50), {}, nullptr, nullptr};
                         return bytesOf(r);
                     },
                     true, kAllKinds, true});
    // The Brenik collection stages: hostile widths and sensor modes, and the
    // lines of small hostile pages, never long enough for a sensor line.
    auto collectRecord = [](HostileGen& g, const Kez::tagIMAGEINFO& img) {
        // Used by the Brenik collection stages alone. The width is taken from the image, from half
        // of it for two sides in one line, and from fixed, zero, negative and huge values.
        Brenik::tagCOLLECTARRAYINFO r{};
        r.ulSize = 64;
        r.lWidth = g.pick<std::int64_t>({img.lWidth, img.lWidth / 2, 5104, 2552, 1, 0, -1, KezTest::kHugeValue});
        r.lHeight = g.pick<std::int64_t>({-1, 0, img.lHeight, 100});
        r.nSensorMode = g.pick<std::int32_t>({0, 1, 2, -1});
        return bytesOf(r);
    };
    // All four formats are given to each collection stage, so most images differ from whatever
    // single layout a stage works on.
    const std::vector<PixelFormat> raw = {kGray8, kRgbLine, kRgb24, kBit1};
    cases.push_back({"CollectArrayForJpegSimplex", [] { return std::make_unique<Brenik::CCollectArrayForJpeg>(false); },
                     raw, collectRecord, true, {CIPController<CIPBase>::KIND_PAGE}});
    cases.push_back({"CollectArrayForJpegDuplex", [] { return std::make_unique<Brenik::CCollectArrayForJpeg>(true); },
                     raw, collectRecord, true, {CIPController<CIPBase>::KIND_PAGE}});
    cases.push_back({"CollectArrayForSimplex", [] { return std::make_unique<Brenik::CCollectArrayForSimplex>(); }, raw,
                     collectRecord, true});
    cases.push_back({"CollectArrayForDuplex", [] { return std::make_unique<Brenik::CCollectArrayForDuplex>(); }, raw,
                     collectRecord, true});
    cases.push_back({"ExtendBitData12To16", [] { return std::make_unique<Brenik::CExtendBitData12To16>(); }, raw,
                     collectRecord, true});
    // The same stages under the Halvo profile, which widens raw bytes in
    // order: hostile 8-bit and 12-bit pages, odd two-sided widths, page
    // heights past the codec's limit.
    auto halvoRecord = [](HostileGen& g, const Kez::tagIMAGEINFO& img) {
        Brenik::tagCOLLECTARRAYINFO r{};
        r.ulSize = 64;
        // Half the width and half plus one are both tried. For a width of 60 that is 30, which
        // fits twice, and 31, which does not.
        r.lWidth = g.pick<std::int64_t>({img.lWidth, img.lWidth / 2, img.lWidth / 2 + 1, 1, 0, -1, KezTest::kHugeValue});
        // 65500 and 65501 lie on the two sides of the limit, while the pages themselves are small,
        // so a stage must not take the stated height as the number of lines present.
        r.lHeight = g.pick<std::int64_t>({-1, 0, img.lHeight, 65500, 65501, KezTest::kHugeValue});
        return bytesOf(r);
    };
    // Each case is copied into the loop variable so that its profile can be set there and the case
    // then moved into the list.
    for (StageCase c : std::vector<StageCase>{
             {"HalvoCollectArrayForJpegSimplex", [] { return std::make_unique<Brenik::CCollectArrayForJpeg>(false); },
              raw, halvoRecord, true, {CIPController<CIPBase>::KIND_PAGE}},
             {"HalvoCollectArrayForJpegDuplex", [] { return std::make_unique<Brenik::CCollectArrayForJpeg>(true); },
              raw, halvoRecord, true, {CIPController<CIPBase>::KIND_PAGE}},
             {"HalvoExtendBitData12To16", [] { return std::make_unique<Brenik::CExtendBitData12To16>(); }, raw,
              halvoRecord, true}}) {
        // Only the address of the profile is stored, so the profile has to outlive the list and
        // the tests that use it.
        c.profile = &halvoProfile();
        cases.push_back(std::move(c));
    }
    // Shading tables of every kind, narrower and wider than the pages.
    cases.push_back({"Shading", [] { return std::make_unique<Brenik::CShading>(); }, {kGray8, kRgb24, kRgbLine, kBit1},
                     [](HostileGen& g, const Kez::tagIMAGEINFO&) {
                         static const std::vector<CImg> tables = [] {
                             // Only the first five entries are created. The sixth stays a null
                             // image, so a missing table is among the choices, and the fill below
                             // has to skip it.
                             std::vector<CImg> t(6);
                             t[0].createImg(7, 1, 16, 1, Kez::PIXEL_ORDER);
                             t[1].createImg(150, 1, 16, 1, Kez::PIXEL_ORDER);
                             t[2].createImg(9, 1, 16, 3, Kez::LINE_ORDER);
                             t[3].createImg(150, 1, 16, 3, Kez::PIXEL_ORDER);
                             t[4].createImg(20, 1, 8, 1, Kez::PIXEL_ORDER);
                             for (CImg& img : t)
                                 if (!img.isNull()) std::memset(img.info().lpImage, 0x35, img.info().tImageSize);
                             return t;
                         }();
                         // The record's bytes: its size, then the two image objects as
                         // they lie (the tables stay owned by the list above).
                         std::vector<std::uint8_t> bytes(sizeof(Brenik::tagSHADINGINFO));
                         const std::uint64_t size = 232;
                         std::memcpy(bytes.data(), &size, 8);
                         // Copying the object's bytes does not run a copy constructor, and the
                         // record is later freed as plain bytes without a destructor. The static
                         // list therefore stays the only owner of the buffers, and the case is
                         // marked as holding pointers so that scrambling leaves them intact.
                         std::memcpy(bytes.data() + 8, static_cast<const void*>(&tables[static_cast<std::size_t>(g.range(0, 5))]), sizeof(CImg));
                         std::memcpy(bytes.data() + 8 + sizeof(CImg),
                                     static_cast<const void*>(&tables[static_cast<std::size_t>(g.range(0, 5))]), sizeof(CImg));
                         return bytes;
                     },
                     true, kAllKinds, true});
    // The Brenik family's cutting, direction and colour stages.
    auto coordOf = [](HostileGen& g, std::int64_t n) {
        const std::int64_t m = n > 0 && n < (std::int64_t{1} << 30) ? n : 100;  // the descriptor's may be hostile itself
        // The values cover the start, the middle, the end, just past the end and the negative side
        // of an extent. For 100 they are 0, 50, 100, 107, -3 and -100, besides the two extremes.
        return g.pick<std::int64_t>({0, m / 2, m, m + 7, -3, -m, KezTest::kHugeValue, KezTest::kMinValue});
    };
    cases.push_back({"CutOffset", [] { return std::make_unique<Brenik::CCutOffset>(); }, {kGray8, kRgb24, kRgbLine, kBit1},
                     [coordOf](HostileGen& g, const Kez::tagIMAGEINFO& img) {
                         // Both offsets are measured against the image's height and drawn
                         // separately, so they may contradict each other.
                         return bytesOf(Brenik::tagCUTOFFSETINFO{32, coordOf(g, img.lHeight), g.pick<std::int32_t>({0, 1, 7}),
                                                                 0, coordOf(g, img.lHeight)});
                     },
                     true});
    cases.push_back({"CutOut", [] { return std::make_unique<Brenik::CCutOut>(); }, {kGray8, kRgb24, kRgbLine, kBit1},
                     [coordOf](HostileGen& g, const Kez::tagIMAGEINFO& img) {
                         // Position and size fields are drawn one by one, so rectangles may be
                         // empty, reversed or outside the image. The last field is a null pointer
                         // in bytes 72 to 79, and that range is protected, since scrambling would
                         // turn it into an invalid address.
                         return bytesOf(Brenik::tagCUTOUTINFO{80, coordOf(g, img.lWidth), coordOf(g, img.lHeight),
                                                              coordOf(g, img.lWidth), coordOf(g, img.lHeight),
                                                              coordOf(g, img.lWidth), coordOf(g, img.lHeight),
                                                              g.pick<std::int64_t>({1, coordOf(g, img.lWidth), 0, -1}),
                                                              g.pick<std::int64_t>({1, coordOf(g, img.lHeight), 3, 0, -1}), nullptr});
                     },
                     true, {CIPController<CIPBase>::KIND_PAGE}, false, 72, 80});
    cases.push_back({"CorrectUnusualScanningDirection",
                     [] { return std::make_unique<Brenik::CCorrectUnusualScanningDirection>(); },
                     {kGray8, kRgb24, kRgbLine, kBit1},
                     [coordOf](HostileGen& g, const Kez::tagIMAGEINFO& img) {
                         // The record points to these two, so they are static. Each is left out
                         // half the time, and the code at the front is drawn with 2 listed twice
                         // to favour it.
                         static Brenik::tagDETECT4POINTSINFO corners{};
                         static Brenik::tagRMVSHADOWINFO shadow{32, 10, 2, 3};
                         return bytesOf(Brenik::tagCORRECTUNUSUALINFO{
                             g.pick<std::int32_t>({2, 2, 6, 8, 0, 5}), 0, coordOf(g, img.lHeight), coordOf(g, 5),
                             coordOf(g, 5), g.chance(50) ? &corners : nullptr, g.chance(50) ? &shadow : nullptr, 1, {}});
                     },
                     false, {CIPController<CIPBase>::KIND_PAGE}, true});
    cases.push_back({"RmvShadow", [] { return std::make_unique<Brenik::CRmvShadow>(); }, {kGray8, kRgb24, kRgbLine, kBit1},
                     [coordOf](HostileGen& g, const Kez::tagIMAGEINFO& img) {
                         // The three positions are drawn separately from the image's height, so
                         // their order is not guaranteed.
                         return bytesOf(Brenik::tagRMVSHADOWSTAGEINFO{40, coordOf(g, img.lHeight), coordOf(g, img.lHeight),
                                                                      static_cast<std::uint8_t>(g.range(0, 1)), {},
                                                                      coordOf(g, img.lHeight)});
                     },
                     true, {CIPController<CIPBase>::KIND_PAGE}});
    cases.push_back({"SRGBConversion", [] { return std::make_unique<Brenik::CSRGBConversion>(); },
                     {kGray8, kRgb24, kRgbLine, kBit1},
                     [](HostileGen& g, const Kez::tagIMAGEINFO&) {
                         Brenik::tagSRGBCONVERSIONINFO r{88, g.pick<std::int32_t>({0, 1, 2, 3, -1}), 0, {}};
                         // All nine factors are drawn on their own, and the extreme ones make
                         // products with sample values exceed 64 bits.
                         for (auto& row : r.Matrix)
                             for (auto& m : row) m = g.pick<std::int64_t>({0, 1024, -4096, KezTest::kHugeValue, KezTest::kMinValue});
                         return bytesOf(r);
                     },
                     true});
    cases.push_back({"ColorSaturate", [] { return std::make_unique<Brenik::CColorSaturate>(); },
                     {kGray8, kRgb24, kRgbLine, kBit1}, {}, false, {CIPController<CIPBase>::KIND_PAGE}});
    // The same stages under the Halvo profile (measuring-only shading, the
    // Halvo matrix and saturation parameter, 200-byte corner records), the
    // crop painting through a shading stage that measured a colour or none,
    // and the corner stages with corner records of every size.
    std::vector<StageCase> halvo;
    // The matches go into a second list because appending to cases while walking it could move its
    // elements and leave c referring to freed storage. The copies get their new name and profile
    // in the loop at the end.
    for (const StageCase& c : cases)
        for (const char* name : {"Shading", "CutOffset", "CorrectUnusualScanningDirection", "RmvShadow", "SRGBConversion",
                                 "ColorSaturate"})
            if (std::string(c.name) == name) halvo.push_back(c);
    halvo.push_back({"CutOut", [] { return std::make_unique<Brenik::CCutOut>(); }, {kGray8, kRgb24, kRgbLine, kBit1},
                     [coordOf](HostileGen& g, const Kez::tagIMAGEINFO& img) {
                         // The first object is left without a measurement, the second measures a
                         // gray image and the third a colour one. They are static because records
                         // keep pointers to them as the hook.
                         static Brenik::CShading platen[3];
                         // A static initializer runs once, on the first record. By then the case's
                         // profile is already in force, so the measurements are made under it.
                         static const bool measured = [] {
                             CImg gray = KezTest::makeImage(2, 1, 16, 1, Kez::PIXEL_ORDER, {0xE8, 0x03, 0xE8, 0x03});
                             CImg colour = KezTest::makeImage(1, 1, 8, 3, Kez::PIXEL_ORDER, {200, 190, 180});
                             return platen[1].makeShadingData(gray) == RTN_OK &&
                                    platen[2].makeShadingData(colour) == RTN_OK;
                         }();
                         EXPECT_TRUE(measured);
                         // A quarter of the records have no hook; the others choose evenly among
                         // the three platen objects.
                         IPlatenHook* hook = g.chance(25) ? nullptr : &platen[g.range(0, 2)];
                         return bytesOf(Brenik::tagCUTOUTINFO{80, coordOf(g, img.lWidth), coordOf(g, img.lHeight),
                                                              coordOf(g, img.lWidth), coordOf(g, img.lHeight),
                                                              coordOf(g, img.lWidth), coordOf(g, img.lHeight),
                                                              g.pick<std::int64_t>({1, coordOf(g, img.lWidth), 0, -1}),
                                                              g.pick<std::int64_t>({1, coordOf(g, img.lHeight), 3, 0, -1}),
                                                              hook});
                     },
                     true, {CIPController<CIPBase>::KIND_PAGE}, false, 72, 80});
    auto cornerRecord = [](HostileGen& g) {
        // Halvo's corner records are the family's common 200-byte part.
        static Brenik::tagDETECT4POINTSCOMMON corners[2]{};
        // One of two slots is drawn at random, so front and back of a two-sided record may point
        // to the same corner record. The slot is cleared before it is refilled, since a stage may
        // have written into it.
        Brenik::tagDETECT4POINTSCOMMON& c = corners[g.range(0, 1)];
        c = {};
        // The right size is listed twice among seven choices. The others lie below it, among them
        // 168 next to 167, or are zero or the largest value.
        c.ulSize = g.pick<std::uint64_t>({200, 200, 168, 167, 199, 0, ~std::uint64_t{0}});
        c.Size = {g.pick<std::int64_t>({2100, 0, -1, KezTest::kHugeValue}), g.pick<std::int64_t>({2970, 0, -1})};
        c.lTopMargin = g.pick<std::int64_t>({0, 30, -5, KezTest::kMinValue});
        c.lBottomMargin = g.pick<std::int64_t>({0, 40, KezTest::kHugeValue});
        c.lTopTrim = g.pick<std::int64_t>({0, 3, -1, KezTest::kHugeValue});
        c.lRightTrim = g.pick<std::int64_t>({0, 3, KezTest::kMinValue});
        return static_cast<Brenik::tagDETECT4POINTSINFO*>(&c);
    };
    // The true extent is listed twice, so a third of the records agree with the image. Half of it
    // is too small and 2^20 is far more than the buffer holds.
    auto extent = [](HostileGen& g, std::int64_t n) {
        return g.pick<std::int64_t>({n, n, n / 2, 0, -1, std::int64_t{1} << 20});
    };
    halvo.push_back({"Detect4Points", [] { return std::make_unique<Brenik::CDetect4Points>(); },
                     {kRgb24, kGray8, kRgbLine, kBit1},
                     [cornerRecord, extent](HostileGen& g, const Kez::tagIMAGEINFO& img) {
                         Brenik::tagDETECT4POINTSSTAGEINFO r{};
                         // Sizes one byte below and above the right one are made here, in addition
                         // to what hostileRecord does to the size field.
                         r.ulSize = g.chance(90) ? 72 : g.pick<std::uint64_t>({0, 71, 73});
                         r.pDetect4PointsInfo = g.chance(5) ? nullptr : cornerRecord(g);
                         for (auto& p : r.sensorPos) p = -1;
                         r.lWidth = extent(g, img.lWidth);
                         r.lHeight = extent(g, img.lHeight);
                         r.shadowID = static_cast<std::int32_t>(g.range(0, 1));
                         r.bIsBaseBack = static_cast<std::uint8_t>(g.range(0, 1));
                         return bytesOf(r);
                     },
                     true, kAllKinds, true});
    halvo.push_back({"Detect4PointsDuplex", [] { return std::make_unique<Brenik::CDetect4PointsDuplex>(); },
                     {kRgb24, kGray8, kRgbLine, kBit1},
                     [cornerRecord, extent](HostileGen& g, const Kez::tagIMAGEINFO& img) {
                         // The image for the previous record is freed here, so that earlier record
                         // must no longer be in use. The pointer is shared with the side-by-side
                         // case, and deleting it while still null does nothing.
                         delete otherSide;
                         const PixelFormat f{img.lBps, img.lSpp, static_cast<std::uint32_t>(img.ulRGBOrder)};
                         const bool same = g.chance(80) && (img.lBps == 1 || img.lBps == 8) && img.lSpp > 0 &&
                                           img.lSpp <= 3 && img.ulRGBOrder <= 1;
                         KezTest::HostileImage back =
                             g.valid(g.range(1, 60), g.range(0, 30), same ? f : g.pick({kGray8, kRgb24, kBit1}));
                         if (g.chance(10)) g.mutate(back);
                         // The record below stores only the pointer, and in one case out of ten it
                         // stores null instead.
                         otherSide = new HostileCImg(std::move(back));
                         Brenik::tagDETECT4POINTSDUPLEXSTAGEINFO r{};
                         r.ulSize = g.chance(90) ? 96 : g.pick<std::uint64_t>({0, 95, 97});
                         r.pFront = g.chance(5) ? nullptr : cornerRecord(g);
                         r.pBack = g.chance(5) ? nullptr : cornerRecord(g);
                         for (auto& p : r.sensorPos) p = -1;
                         r.lWidth = extent(g, img.lWidth);
                         r.lHeight = extent(g, img.lHeight);
                         r.pBackImage = g.chance(10) ? nullptr : otherSide;
                         // An offset of 71 either way is larger than the back image, which has at
                         // most 30 lines, and the extremes would overflow if simply added to a
                         // line number.
                         r.duplex_offset = g.pick<std::int64_t>({0, 71, -71, KezTest::kHugeValue, KezTest::kMinValue});
                         r.shadowID = 1;
                         r.bIsBaseBackFront = static_cast<std::uint8_t>(g.range(0, 1));
                         r.bIsBaseBackBack = static_cast<std::uint8_t>(g.range(0, 1));
                         return bytesOf(r);
                     },
                     true, kAllKinds, true});
    for (StageCase& c : halvo) {
        static std::set<std::string> names;  // stable storage for the names
        // The case holds a plain character pointer, so the text has to live elsewhere. Elements of
        // a set stay where they are when others are inserted, and inserting the same name on a
        // later call finds the existing one, so pointers handed out earlier stay good.
        c.name = names.insert(std::string("Halvo") + c.name).first->c_str();
        c.profile = &halvoProfile();
        cases.push_back(std::move(c));
    }
    return cases;
}

// The count applies to each stage, and every round runs two pages, so one stage sees 240 pages.
constexpr int kWholeCases = 120;
constexpr int kBandPages = 40;

}  // namespace

class RobustStages : public ::testing::TestWithParam<int> {
protected:
    // The test parameter is a position in the list, which is rebuilt here. It has to be below the
    // size used when the suite was instantiated.
    StageCase stage() const { return stageCases()[static_cast<std::size_t>(GetParam())]; }
};

TEST_P(RobustStages, WholePagesWithHostileImagesAndRecords) {
    {
        const StageCase s = stage();
        // The profile is put in place before the first stage is made and, being a local object,
        // stays until the end of the test.
        const CaseProfile profile(s);
        // Mixing in the name gives each stage its own sequence, so adding or moving a case does
        // not change what the others see. The hash differs between standard libraries, so the
        // sequences repeat only with the same one.
        HostileGen g(0x57A6E ^ static_cast<std::uint32_t>(std::hash<std::string>{}(s.name)));
        for (int i = 0; i < kWholeCases; ++i) {
            std::unique_ptr<CIPBase> stage = s.make();
            HostileCImg img(g, s.formats, 60, 120, 30);
            RecordBytes rec = hostileRecord(g, s, img.info());
            // The text is made before the run because the stage may replace the image and its
            // descriptor, and the failure message should show what went in.
            const std::string before = KezTest::describe(*Kez::asKezImageInfo(const_cast<Kez::tagIMAGEINFO*>(&img.info())));
            // The result is that of setInfo if it refuses, otherwise that of IP. An intact image
            // may get any answer here; only a broken one with a buffer is held to a refusal.
            const tagRTN r = runAtStageBoundary([&] {
                tagRTN x = stage->setInfo(img, rec.get());
                if (x == RTN_OK) x = stage->IP(img);
                return x;
            });
            // An image without a buffer is the empty image, which stages may pass.
            if (img.broken() && !img.isNull()) { EXPECT_NE(r, RTN_OK) << s.name << " case " << i << " " << before; }
            // A second page on the same stage object after whatever happened.
            HostileCImg next(g, s.formats, 30, 60, 20);
            RecordBytes rec2 = hostileRecord(g, s, next.info());
            // The answer is not looked at, because an earlier failure may rightly affect it. What
            // counts is that leftovers of the first page cause no bad access on the second.
            runAtStageBoundary([&] {
                tagRTN x = stage->setInfo(next, rec2.get());
                if (x == RTN_OK) x = stage->IP(next);
                return x;
            });
        }
    }
}

TEST_P(RobustStages, BandsThroughControllersWithChangingFormats) {
    using State = CNormalFilter::tagIMAGESTATE;
    {
        const StageCase s = stage();
        const CaseProfile profile(s);
        HostileGen g(0xBA2D ^ static_cast<std::uint32_t>(std::hash<std::string>{}(s.name)));
        for (int i = 0; i < kBandPages; ++i) {
            CIPController<CIPBase> c;
            // The kind is drawn from the case's list. In the default list 4 stands twice, so it is
            // chosen two times out of five.
            c.setStage(s.make(), s.kinds[static_cast<std::size_t>(g.range(0, static_cast<std::int64_t>(s.kinds.size()) - 1))]);
            const PixelFormat f = g.pick(s.formats);
            const std::int64_t width = g.range(1, 120);
            // The record is made for the first band and given with every call.
            KezTest::HostileImage probe = g.valid(width, 10, f);
            // The record describes a band of 10 lines, whereas the real bands have 0 to 12, so its
            // height seldom agrees with what arrives. Its width is the one most of the bands have.
            RecordBytes rec = hostileRecord(g, s, *probe.plain());
            const std::int64_t bands = g.range(1, 5);
            // The loop includes the upper end, so there are two to six calls, and even bands == 1
            // gives a first and a last one.
            for (std::int64_t k = 0; k <= bands; ++k) {
                State state = k == 0 ? CNormalFilter::IMAGESTATE_FIRST
                                     : (k == bands ? CNormalFilter::IMAGESTATE_LAST : CNormalFilter::IMAGESTATE_MIDDLE);
                // One call in twenty gets a state outside the known values, or 0 whatever its
                // position, so sequences may restart in the middle or lack their end.
                if (g.chance(5)) state = static_cast<State>(g.pick<int>({-1, 4, 99, 0}));
                // Mostly the page's format and width; sometimes another, or a hostile band.
                const PixelFormat bf = g.chance(85) ? f : g.pick(s.formats);
                // Format and width change independently, each in about 15 of 100 bands, so buffers
                // sized from the first band may be too small for a later one.
                const std::int64_t bw = g.chance(85) ? width : g.range(1, 120);
                KezTest::HostileImage band = g.valid(bw, g.range(0, 12), bf);
                if (g.chance(15)) g.mutate(band);
                if (g.chance(5)) band = KezTest::HostileImage{};  // an empty band
                HostileCImg img(std::move(band));
                // The answers are ignored and later bands are still sent after a failure, which is
                // what puts a stage into states a well-behaved caller would not reach.
                runAtStageBoundary([&] { return CNormalFilter::execIP(&c, img, rec.get(), state); });
            }
            // The controller is cleared explicitly, even when the sequence was broken off, and is
            // then destroyed as well, so releasing twice has to be harmless.
            c.clear();
        }
    }
}

TEST(RobustStagesLargePages, GrayToBinaryOverOneCentimetre) {
    // The cases above are smaller than a centimetre; these pages at 300
    // and 600 dpi are larger, so the threshold-image method makes its
    // threshold image, whole and band by band.
    HostileGen g(0x6129);
    for (int i = 0; i < 40; ++i) {
        const std::int64_t res = g.pick<std::int64_t>({300, 600});
        // An inch is 25400 micrometres and a centimetre 10000, so this is 118 samples at 300 dpi
        // and 236 at 600. The pages below are at least one sample larger both ways.
        const std::int64_t cm = res * 10000 / 25400;
        KezTest::HostileImage page = g.valid(cm + g.range(1, 60), cm + g.range(1, 30), kGray8);
        // The resolution is set before the mutation so that the mutation can spoil this field too.
        page.info.lXResolution = page.info.lYResolution = res;
        if (g.chance(30)) g.mutate(page);
        CGrayToBinary::tagINFO r{};
        r.ulSize = 40;
        // Four out of five records ask for the threshold-image method; the others take their
        // method from three fixed numbers.
        r.Method = g.chance(80) ? std::uint64_t{CGrayToBinary::METHOD_ACTIVE_THRESHOLD} : g.pick<std::uint64_t>({0, 5, 8});
        r.ulBrightness = g.pick<std::uint64_t>({1, 128, 255, 256, ~0ull});
        r.ulContrast = g.pick<std::uint64_t>({0, 128, 255, 1000, ~0ull});
        RecordBytes rec(bytesOf(r));
        // The flag has to be read before the page is moved into the image object on the next line.
        const bool broken = page.broken;
        HostileCImg img(std::move(page));
        CGrayToBinary stage;
        const tagRTN result = runAtStageBoundary([&] {
            tagRTN x = stage.setInfo(img, rec.get());
            // A first band is run half the time without any band after it, so the stage is then
            // destroyed with its work unfinished.
            if (x == RTN_OK) x = g.chance(50) ? stage.IP(img) : stage.IPFirst(img);
            return x;
        });
        if (broken && !img.isNull()) {
            EXPECT_NE(result, RTN_OK) << "case " << i;
        }
    }
}

// The filter driver with hostile requests: sizes, versions and side
// records (each record well-formed or of a wrong size), over hostile pages
// whole and in bands, one side or both, folio or not.
TEST(RobustStagesDriver, HostileRequestsAndPages) {
    using State = CNormalFilter::tagIMAGESTATE;
    // The scripted library is declared ahead of the loop, so it outlives each filter made inside
    // it.
    KezTest::FakeRecognition library(90);
    HostileGen g(0xD21E);
    // Only the size, gray and red tables are filled; green and blue stay zero. One block serves
    // all requests of the test.
    tagGRCINFO tone{};
    tone.ulSize = sizeof tone;
    for (int i = 0; i < 256; ++i) tone.ucGrayTable[i] = tone.ucRedTable[i] = static_cast<std::uint8_t>(255 - i);
    for (int i = 0; i < 60; ++i) {
        // These records are made again for each round and declared before the filter, so they are
        // still alive when the filter, which is reached by pointers to them, is destroyed.
        tagGRAYTOBINARYINFO bin{40, g.pick<std::uint32_t>({0, 1, 3, 8, 11, 13, 129, 99}), 0,
                                g.pick<std::uint64_t>({0, 128, 255, ~0ull}), g.pick<std::uint64_t>({0, 40, ~0ull})};
        // The correct size is listed twice against one wrong one, so about a third of these
        // records are to be found unfit while the rest of the request is good.
        tagBLANKPAGEINFO blank{g.pick<std::uint64_t>({24, 24, 16}), g.pick<std::int64_t>({0, 30, 100, -5}), 0, {}};
        tagROTATE90XINFO rotate{g.pick<std::uint64_t>({16, 16, 8}), g.pick<std::int64_t>({0, 90, 180, 45, -90})};
        tagTEXTIMAGEDIRECTIONINFO text{24, 3, 0, 0};
        tagEMPHASISEDGEINFO edge{16, static_cast<std::uint64_t>(g.range(0, 9))};
        tagDROPOUTCOLORINFO drop{g.pick<std::uint64_t>({40, 39}), static_cast<std::uint64_t>(g.range(0, 4)), nullptr, 0, 0};
        tagERASEBACKPAGEINFO erase{24, static_cast<std::uint64_t>(g.range(0, 8)), 10};
        tagEPUBFILTERINFO epub{16, static_cast<std::uint64_t>(g.range(0, 3))};
        tagBINIPFILTERINFO binip{16, static_cast<std::uint64_t>(g.range(0, 3))};
        auto sideOf = [&] {
            // The size says which version of the side record is meant, and with it how many of the
            // later fields count.
            tagNORMALFILTERINFO s = KezTest::sideRecord(g.pick<std::uint64_t>({112, 128, 136, 152, 160}));
            if (g.chance(40)) s.pGRCInfo = &tone;
            if (g.chance(50)) s.pGrayToBinaryInfo = &bin;
            if (g.chance(30)) s.pBlankPageInfo = &blank;
            if (g.chance(30)) s.pRotate90xInfo = &rotate;
            if (g.chance(20)) s.pTextImageDirectionInfo = &text;
            if (g.chance(30)) s.pEmphasisEdgeInfo = &edge;
            if (g.chance(20)) s.pDropOutColorInfo = &drop;
            if (g.chance(15)) s.pEraseBackPageInfo = &erase;
            if (g.chance(20)) s.bInverse = 1;
            // Fields added in later versions are filled only if the stated size reaches them: 136
            // for this one, 160 for the next and 152 for the gamma flag. A shorter record
            // therefore does not rely on data past its end.
            if (s.ulSize >= 136 && g.chance(20)) s.pEPubFilterInfo = &epub;
            if (s.ulSize >= 160 && g.chance(20)) s.pBinIPFilterInfo = &binip;
            s.bPhotoGamma = s.ulSize >= 152 && g.chance(30) ? 1 : 0;
            return s;
        };
        const tagNORMALFILTERINFO front = sideOf(), back = sideOf();
        const bool duplex = g.chance(50);
        auto req = KezTest::request(g.pick<std::int64_t>({1, 3}), g.pick<std::int64_t>({1, 4, 8, 16}), front,
                                    duplex ? &back : nullptr, g.chance(50));
        // The size is overwritten after the request has been built, so the contents are good and
        // only the stated length is wrong. The front side's size is treated the same way below,
        // independently of this one.
        if (g.chance(15)) req.ulSize = g.pick<std::uint64_t>({0, 327, 448, 480, 528, 545, ~0ull});
        if (g.chance(10)) req.front.ulSize = g.pick<std::uint64_t>({0, 120, 161, ~0ull});
        KezTest::PassingFilter f;
        f.m_nCurveSet = static_cast<std::int32_t>(g.range(0, 1));
        const PixelFormat pf = g.pick({kGray8, kRgb24, kBit1, kRgbLine});
        const std::int64_t width = g.range(1, 90);
        // Zero means a single call with the whole page; otherwise there are bands + 1 calls, from
        // the first to the last.
        const std::int64_t bands = g.chance(30) ? 0 : g.range(1, 4);
        for (std::int64_t k = 0; k <= bands; ++k) {
            const State state = bands == 0 ? CNormalFilter::IMAGESTATE_WHOLE
                                : k == 0   ? CNormalFilter::IMAGESTATE_FIRST
                                : k == bands ? CNormalFilter::IMAGESTATE_LAST
                                             : CNormalFilter::IMAGESTATE_MIDDLE;
            KezTest::HostileImage a = g.valid(g.chance(90) ? width : g.range(1, 90), g.range(0, 12), pf);
            KezTest::HostileImage b = g.valid(g.range(1, 90), g.range(0, 12), pf);
            if (g.chance(15)) g.mutate(a);
            if (g.chance(15)) g.mutate(b);
            HostileCImg frontImg(std::move(a)), backImg(std::move(b));
            // The request is given once, with the first band. A refusal with RTN_PAR ends the
            // round, while with any other answer the bands are still sent.
            const tagRTN set = k == 0 ? f.setInfo(frontImg, &req) : RTN_OK;
            if (set == RTN_PAR) break;
            if (duplex) {
                f.execNormalFilter(frontImg, backImg, state);
            } else {
                f.execNormalFilter(frontImg, SIDE_FRONT, state);
            }
            // This runs on whatever the calls above left in the image, even if they failed, so it
            // also meets half-converted and still hostile images.
            f.execGray4Bit(frontImg, SIDE_FRONT, state);
            if (g.chance(20)) f.execGRCFolio(frontImg, state);
        }
        // The filter is cleared only sometimes, so its destructor also has to release a state left
        // in the middle of a page.
        if (g.chance(30)) f.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStage, RobustStages, ::testing::Range(0, static_cast<int>(stageCases().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The test framework accepts only letters, digits and underscores
                             // here and needs each name to be different, which the names in the
                             // list provide.
                             return std::string(stageCases()[static_cast<std::size_t>(info.param)].name);
                         });

TEST(RobustStagesDriver, HostileBrenikRequestsAndBands) {
    using State = CNormalFilter::tagIMAGESTATE;
    HostileGen g(0xB2E1);
    for (int i = 0; i < 40; ++i) {
        Brenik::tagDETECT4POINTSINFO corners[2]{};
        for (auto& c : corners) {
            c.ulSize = g.pick<std::uint64_t>({216, 168, 208, 200});
            // The four edges are drawn separately, so the rectangle may be reversed, empty or
            // partly outside the image.
            c.rectDoc = {g.range(-20, 40), g.range(-20, 40), g.range(-20, 90), g.range(-20, 90)};
            c.lTopMargin = g.range(-5, 30);
            c.lDirectionCode = g.pick<std::int64_t>({0, 7});
        }
        Brenik::tagFEEDINGDIRECTIONINFO fd{40, g.pick<std::int64_t>({0, 180}), g.range(-5, 40), g.range(-5, 10),
                                           g.range(-5, 10)};
        Brenik::tagRMVSHADOWINFO shadow{32, g.range(-1, 40), g.range(0, 5), g.range(0, 5)};
        Brenik::tagSRGBCONVERSIONINFO srgb{88, g.pick<std::int32_t>({0, 1, 2, 5}), 0, {{1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}}};
        Brenik::tagCOLLECTMODEINFO mode{16, g.pick<std::int32_t>({0, 1, 1, 1, 2}), 0};
        tagROTATE90XINFO rotate{16, g.pick<std::int64_t>({0, 90, 180, 45})};
        const std::int64_t res[] = {0, -1, 150, 300, 600};
        // Makes an image descriptor without a buffer. The line length is computed for a width of
        // at least 1, because the width itself may be 0 or -1, and the two resolutions agree in at
        // least 70 of 100 cases.
        auto describe = [&](std::int64_t w, std::int64_t h, std::int64_t spp) {
            const std::int64_t r = res[g.range(0, 4)];
            return CImg::describe(g.range(-3, 5), g.range(-3, 5), w, h, CImg::calcMinSync(w > 0 ? w : 1, 8, spp, 0), 8,
                                  spp, g.pick<std::uint64_t>({0, 0, 1, 3}), r, g.chance(70) ? r : res[g.range(0, 4)]);
        };
        // The index selects the corner record, so front and back write to different ones, while
        // the other records are shared between the sides.
        auto sideOf = [&](int k) {
            tagNORMALFILTERINFO n = KezTest::sideRecord(g.pick<std::uint64_t>({112, 128, 152, 160}));
            n.bReduceMoire = g.chance(30);
            n.bDetectResolution = g.chance(20);
            n.bColorSaturation = g.chance(20);
            n.bAutoSize = g.chance(30);
            n.bSkewCorrection = g.chance(20);
            if (g.chance(20)) n.pRotate90xInfo = &rotate;
            Brenik::tagSPECIALFILTERINFO s{};
            s.ulSize = sizeof s;
            if (g.chance(70)) s.pDetect4PointsInfo = &corners[k];
            // Optional parts are added independently of each other, so combinations occur that no
            // ordinary request would contain. The collection mode is the one part present in each
            // record.
            if (g.chance(30)) s.pFeedingDirectionInfo = &fd;
            if (g.chance(30)) s.pRemoveShadowInfo = &shadow;
            if (g.chance(30)) s.pSRGBConversionInfo = &srgb;
            if (g.chance(20)) s.pColorGapCorrectInfo = &srgb;
            s.bCardScan = g.chance(20);
            s.pCollectModeInfo = &mode;
            return std::pair{n, s};
        };
        const auto [nf, sf] = sideOf(0);
        const auto [nb, sb] = sideOf(1);
        Brenik::tagFILTERDUPLEXINFO duplex{};
        Brenik::tagFILTERSIMPLEXINFO simplex{};
        const std::int64_t width = g.range(1, 60);
        duplex.ulSize = sizeof duplex;
        // The described input may be 40 or 80 samples wider than the pages sent later, which have
        // exactly this width, so the description cannot be taken as the size of the image.
        duplex.input = describe(width + g.pick<std::int64_t>({0, 40, 80}), g.range(0, 40), 3);
        duplex.output = describe(g.range(-1, 60), g.range(-1, 40), g.pick<std::int64_t>({1, 3}));
        duplex.normalFront = nf;
        duplex.normalBack = nb;
        duplex.bFolio = g.chance(30);
        duplex.specialFront = sf;
        duplex.specialBack = sb;
        simplex.ulSize = sizeof simplex;
        // The one-sided request repeats the descriptors and the front settings of the two-sided
        // one, so both forms are tried with the same values.
        simplex.input = duplex.input;
        simplex.output = duplex.output;
        simplex.normal = nf;
        simplex.special = sf;
        // The filter gets an untyped pointer to either form, each of which states its own size at
        // its start. Both objects live until the end of the round.
        void* request = g.chance(50) ? static_cast<void*>(&duplex) : static_cast<void*>(&simplex);
        Brenik::CSpecialFilter f;
        f.m_nCurveSet = static_cast<std::int32_t>(g.range(0, 1));
        const std::int64_t bands = g.chance(30) ? 0 : g.range(1, 4);
        for (std::int64_t k = 0; k <= bands; ++k) {
            State state = bands == 0 ? CNormalFilter::IMAGESTATE_WHOLE
                          : k == 0   ? CNormalFilter::IMAGESTATE_FIRST
                          : k == bands ? CNormalFilter::IMAGESTATE_LAST
                                       : CNormalFilter::IMAGESTATE_MIDDLE;
            // One state in twenty is replaced by -1 or 4, which the switch below sends to its
            // default branch.
            if (g.chance(5)) state = static_cast<State>(g.pick<int>({-1, 4}));
            KezTest::HostileImage a = g.valid(width, g.range(0, 12), g.pick({kRgb24, kRgbLine, kGray8}));
            if (g.chance(15)) g.mutate(a);
            HostileCImg img(std::move(a));
            // A back image is supplied for only some of the bands, so the filter has to manage
            // both with and without one in the course of a page. The object handed over ends with
            // this block, before the filter runs.
            if (g.chance(30)) {
                KezTest::HostileImage b = g.valid(width, g.range(0, 12), kRgb24);
                HostileCImg back(std::move(b));
                f.setBackImage(back);
            }
            // The request is given again with each band and the answer is ignored, so the filter
            // also has to cope with being run after it has refused one.
            f.setInfo(img, request);
            switch (state) {
            case CNormalFilter::IMAGESTATE_WHOLE: f.IP(img); break;
            case CNormalFilter::IMAGESTATE_FIRST: f.IPFirst(img); break;
            case CNormalFilter::IMAGESTATE_MIDDLE: f.IPMiddle(img); break;
            case CNormalFilter::IMAGESTATE_LAST: f.IPLast(img); break;
            // The per-state members have no form for an unknown state, so it is passed straight to
            // the common routine.
            default: f.ZeddikFilter(img, state); break;
            }
            CImg out;
            // The back image is fetched after each band, whether or not the call produced one.
            f.getBackImage(out);
        }
        if (g.chance(30)) f.clear();
    }
}

// The flat entry points: hostile pages in band sequences that start, stop
// and interleave anywhere, hostile calibration scans and references, and
// random light-curve blocks, on the static filter and on a handle.
TEST(RobustStagesDriver, HostileEntryPointCalls) {
    using KezTest::kGray8;
    using KezTest::kRgb24;
    using KezTest::kRgbLine;
    const KezTest::PixelFormat kWide16{16, 3, 0}, kWideLine16{16, 3, 1}, kGray16{16, 1, 0};
    HostileGen g(0x3E47);
    // The handle is used in all 40 rounds, and so is the static filter, so what one round leaves
    // unfinished is still there for the next.
    void* handle = Brenik::createMorvi();
    ASSERT_NE(handle, nullptr);
    for (int i = 0; i < 40; ++i) {
        Brenik::tagCOLLECTMODEINFO mode{16, g.pick<std::int32_t>({0, 1, 1, 2}), 0};
        Brenik::tagFILTERSIMPLEXINFO simplex{};
        // Half of the one-sided requests state the right size; the others say 440 or 0 with the
        // same contents behind them.
        simplex.ulSize = g.pick<std::uint64_t>({sizeof simplex, sizeof simplex, 440, 0});
        const std::int64_t width = g.range(1, 80);
        simplex.input = CImg::describe(0, 0, width, g.range(0, 30), CImg::calcMinSync(width, 8, 3, 0), 8, 3,
                                       g.pick<std::uint64_t>({0, 1}), g.pick<std::int64_t>({300, 600, 0}), 300);
        simplex.output = simplex.input;
        simplex.normal = KezTest::sideRecord(g.pick<std::uint64_t>({112, 160}));
        simplex.normal.bInverse = g.chance(50);
        simplex.special.ulSize = sizeof simplex.special;
        simplex.special.pCollectModeInfo = &mode;
        Brenik::tagFILTERDUPLEXINFO duplex{};
        duplex.ulSize = sizeof duplex;
        duplex.input = simplex.input;
        duplex.output = simplex.output;
        duplex.normalFront = duplex.normalBack = simplex.normal;
        duplex.specialFront = duplex.specialBack = simplex.special;
        // The choice is made once per round, so its four calls reach the same filter and can form
        // partial sequences there.
        const bool onHandle = g.chance(50);
        for (int call = 0; call < 4; ++call) {
            HostileCImg img(g, {kRgb24, kRgbLine, kGray8}, 40, 80, 12);
            CImg out, back;
            // Numbers 0 to 3 are the one-sided calls for whole page, first, middle and last band,
            // and 4 to 7 the two-sided ones in the same order. As they are drawn at random, a last
            // band may come without a first.
            const int which = static_cast<int>(g.range(0, 7));
            const bool useDuplex = which >= 4;
            // Both pointers are drawn although one call uses only one of them, so the check below
            // has to look at the one that was passed.
            Brenik::tagFILTERSIMPLEXINFO* s = g.chance(5) ? nullptr : &simplex;
            Brenik::tagFILTERDUPLEXINFO* d = g.chance(5) ? nullptr : &duplex;
            tagRTN r;
            if (onHandle) {
                switch (which) {
                    case 0: r = Brenik::FilterSimplex(handle, out, img, s); break;
                    case 1: r = Brenik::FilterSimplexFirst(handle, out, img, s); break;
                    case 2: r = Brenik::FilterSimplexMiddle(handle, out, img, s); break;
                    case 3: r = Brenik::FilterSimplexLast(handle, out, img, s); break;
                    case 4: r = Brenik::FilterDuplex(handle, out, back, img, d); break;
                    case 5: r = Brenik::FilterDuplexFirst(handle, out, back, img, d); break;
                    case 6: r = Brenik::FilterDuplexMiddle(handle, out, back, img, d); break;
                    default: r = Brenik::FilterDuplexLast(handle, out, back, img, d); break;
                }
            } else {
                switch (which) {
                    case 0: r = Brenik::FilterSimplex(out, img, s); break;
                    case 1: r = Brenik::FilterSimplexFirst(out, img, s); break;
                    case 2: r = Brenik::FilterSimplexMiddle(out, img, s); break;
                    case 3: r = Brenik::FilterSimplexLast(out, img, s); break;
                    case 4: r = Brenik::FilterDuplex(out, back, img, d); break;
                    case 5: r = Brenik::FilterDuplexFirst(out, back, img, d); break;
                    case 6: r = Brenik::FilterDuplexMiddle(out, back, img, d); break;
                    default: r = Brenik::FilterDuplexLast(out, back, img, d); break;
                }
            }
            // Only a missing request has a fixed answer. For the hostile images any code is
            // accepted, as long as the call returns.
            if (useDuplex ? d == nullptr : s == nullptr) {
                EXPECT_EQ(r, RTN_PAR);
            }
        }

        // A calibration over hostile scans; then the shading build with a
        // random light-curve block.
        Brenik::tagADJUSTINFO info{};
        info.ulSize = sizeof info;
        info.bDuplex = g.chance(50);
        info.lXResolution = g.pick<std::int64_t>({300, 600, 400});
        info.ScanMode = static_cast<std::int32_t>(g.range(0, 2));
        // The light sources go from -1 to 7, so values below the valid ones are included and a
        // table indexed by them would be read out of bounds without a check.
        info.FrontLightSorce = static_cast<std::int32_t>(g.range(-1, 7));
        info.BackLightSorce = static_cast<std::int32_t>(g.range(-1, 7));
        // The answer is ignored, and the eight scans below are sent even if this start was
        // refused, so the later step must not count on a successful start.
        Brenik::AdjustLightFirst(&info, g.pick<long>({0, 0, 2}));
        for (int step = 0; step < 8; ++step) {
            // Each scan has its own format and size, so what was gathered from the previous one
            // may not match the next.
            HostileCImg scan(g, {kRgbLine, kRgb24, kGray8, kWide16}, 40, 80, 6);
            Brenik::AdjustLightNext(scan, &info);
        }
        // White and black references are drawn separately and may differ in width, height, order
        // and number of channels.
        HostileCImg white(g, {kWide16, kWideLine16, kGray16}, 30, 60, 2);
        HostileCImg black(g, {kWide16, kWideLine16, kGray16}, 30, 60, 2);
        // One block in five has just 100 bytes, so its length has to be checked before offsets in
        // it are used. Only the first 4096 bytes are made random; the rest of a large block stays
        // zero.
        std::vector<unsigned char> block(g.chance(80) ? 0x80000 : 100);
        for (std::size_t k = 0; k < 4096 && k < block.size(); ++k) block[k] = static_cast<unsigned char>(g.word());
        // Bytes 8 to 11 are overwritten to hold a number from 0 to 3 in little-endian order. Left
        // random, that number would nearly always be huge, and the data behind it would seldom be
        // reached.
        if (block.size() >= 12) block[8] = static_cast<unsigned char>(g.range(0, 3)), block[9] = block[10] = block[11] = 0;
        const auto side = g.chance(50) ? SIDE_FRONT : SIDE_BACK;
        // Both forms get the same references and block. The static one is sometimes told a length
        // of 0 with a valid pointer, so the length has to decide and not the pointer.
        if (onHandle)
            Brenik::AdjustLightFix(handle, white, black, &info, side, block.data(), block.size());
        else
            Brenik::AdjustLightFix(white, black, &info, side, block.data(), g.chance(20) ? 0 : block.size());
    }
    // The handle is released after all the rounds, and Clear then empties the static filter, which
    // would otherwise keep its state for the tests that follow in this process.
    Brenik::deleteMorvi(handle);
    Brenik::Clear();
}

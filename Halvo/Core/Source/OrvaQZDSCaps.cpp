// The Halvo model's capability table, its handler table and the list of
// capabilities the settings window resets.
#include <array>
#include <cstring>
#include <iterator>

#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/QZCapIds.h"

namespace {

// Builds the constant tables that describe this model's capabilities. The constants and containers
// come first because each row of the description table holds the address of its starting value, so
// the row's item type has to agree with the object it points at. A second table ties capability
// ids to the member functions that handle them, and a third lists ids, each with a 0 or 1 flag,
// for the settings window's reset. Each table is followed by its element count and a compile-time
// check of its length.
const TW_UINT16 kOff = 0;
const TW_UINT16 kOn = 1;
// Same type and value as kOn, but kept apart: kOn serves the TWTY_BOOL rows, this one the
// TWTY_UINT16 rows, where 1 is a number.
const TW_UINT16 kOne16 = 1;
// These must stay 32 bits wide, since the rows that point at them are declared TWTY_INT32. Many
// rows share one constant, so change a default by pointing its row at another constant. Editing
// kI1 for QZCAP_ROTATION would also change QZCAP_AUTOCOLORTYPE, QZCAP_EPUBFILTER and
// QZCAP_REDUCEMOIRE.
const TW_INT32 kI0 = 0, kI1 = 1, kI2 = 2, kI3 = 3, kI4 = 4, kI9 = 9, kI10 = 10, kI128 = 128;
const TW_UINT32 kU0 = 0;
// Lengths here are in 1/1200 inch: 16800 / 1200 = 14, 10208 / 1200 = 8.507 and 256 / 1200 = 0.213.
const float kHeight = 16800.0f;  // 14 in
const float kWidth = 10208.0f;   // about 8.51 in
const float kMinimum = 256.0f;   // about 0.21 in
const float kGamma = 1.0f;
// The sizes are those of the TWAIN string types in the rows: 66 bytes for TWTY_STR64 and 256 for
// TWTY_STR255. A shorter array would be overrun by a reader that takes a whole item.
const std::uint8_t kNoName[66] = {};
const std::uint8_t kNoCurve[256] = {};

const float kResolutions[] = {100.0f, 150.0f, 200.0f, 240.0f, 300.0f, 400.0f, 600.0f};
// Seven items, then the zero-based positions of the current and the default one: index 4 is 300.
// Inserting a resolution before 300 means raising the count and both indexes.
const SCapEnumData kResolution{7, kResolutions, 4, 4};
const float kNativeResolutions[] = {300.0f, 600.0f};
// Index 0 selects 300. The X and Y rows share this container, so a change reaches both axes.
const SCapEnumData kNativeResolution{2, kNativeResolutions, 0, 0};
// The papers' sizes, then TWSS_NONE for the papers without one.
const TW_UINT16 kSizes[] = {1, 2, 3, 4, 5, 13, 39, TWSS_NONE};
// The count includes the closing TWSS_NONE, and index 0 starts the list at its first size.
const SCapEnumData kSupportedSizes{8, kSizes, 0, 0};

// Lays the names out as two TWTY_STR32 items of 34 bytes each, a length byte followed by the
// characters. "None" puts 4 at byte 0 and its text at bytes 1 to 4; "Error Diffusion" puts 15 at
// byte 34 and its text at bytes 35 to 49. A name may have at most 33 characters, or it would run
// into the next item or past the array.
std::array<std::uint8_t, 68> HalftoneItems() {
    // The empty braces zero the whole array, so the bytes behind each name are defined although
    // memcpy copies no terminator.
    std::array<std::uint8_t, 68> items{};
    const char* names[] = {"None", "Error Diffusion"};
    // The 2 here, the 68 bytes and the count in kHalftones belong together; a third name needs 102
    // bytes and a count of 3.
    for (int i = 0; i < 2; ++i) {
        items[34 * i] = static_cast<std::uint8_t>(std::strlen(names[i]));
        std::memcpy(&items[34 * i + 1], names[i], std::strlen(names[i]));
    }
    return items;
}
// Kept at file scope because kHalftones stores only a pointer into it. It may be filled as late as
// program start, so static initialisers in other source files must not count on the names being
// there.
const std::array<std::uint8_t, 68> kHalftoneItems = HalftoneItems();
const SCapEnumData kHalftones{2, kHalftoneItems.data(), 0, 0};

// current, default, maximum, minimum, step
const float kThresholdItems[] = {128.0f, 128.0f, 255.0f, 0.0f, 1.0f};
// Steps of 1 from 0 to 255 give 256 settings, starting at 128.
const SCapRangeData kThreshold{kThresholdItems};
// The step, about 7.87, divides the span from -1000 to 1000 into 254 parts, so there are 255
// positions and 0 falls on step 127. The float literals matter: integer division would give 7, and
// the steps would no longer land on 0 or on 1000.
const float kBrightnessItems[] = {0.0f, 0.0f, 1000.0f, -1000.0f, 2000.0f / 254.0f};
const SCapRangeData kBrightness{kBrightnessItems};
// Six steps of about 333.3 make seven positions: -1000, -666.7, -333.3, 0 and the same upwards.
const float kContrastItems[] = {0.0f, 0.0f, 1000.0f, -1000.0f, 2000.0f / 6.0f};
const SCapRangeData kContrast{kContrastItems};

// Short names that keep the rows below on one line each.
constexpr TW_UINT16 ONE = TWON_ONEVALUE;
constexpr TW_UINT16 ENUM = TWON_ENUMERATION;
constexpr TW_UINT16 RANGE = TWON_RANGE;
// A back-side id is the front id with the kBackSide bit set. The tables add 1 to 3 to it for the
// further curves and gamma values, just as they do for the front.
constexpr TW_UINT16 kBackCurve = QZCAP_GAMMACURVE | kBackSide;
constexpr TW_UINT16 kBackGamma = QZCAP_GAMMAVALUE | kBackSide;

}  // namespace

// A row holds the id, the container, the item type, the address of the data and a flag. With ONE
// the address is that of the value itself; with ENUM or RANGE it is that of an SCapEnumData or
// SCapRangeData, so changing a container means changing the data as well. The flag is 1 on rows
// such as CAP_DUPLEX, CAP_FEEDERLOADED and the physical sizes, which TWAIN lets an application
// read but not set.
const SMakeCapDesc sQZDSCapDesc[] = {
    {CAP_DUPLEXENABLED, ONE, TWTY_BOOL, &kOff, 0},
    {CAP_DUPLEX, ONE, TWTY_UINT16, &kOne16, 1},
    {CAP_FEEDERENABLED, ONE, TWTY_BOOL, &kOn, 0},
    {CAP_FEEDERLOADED, ONE, TWTY_BOOL, &kOn, 1},
    {CAP_AUTOFEED, ONE, TWTY_BOOL, &kOn, 0},
    {CAP_AUTOSCAN, ONE, TWTY_BOOL, &kOn, 0},
    {CAP_PAPERDETECTABLE, ONE, TWTY_BOOL, &kOn, 1},
    {ICAP_PHYSICALHEIGHT, ONE, CAPTYPE_FLOAT, &kHeight, 1},
    {ICAP_PHYSICALWIDTH, ONE, CAPTYPE_FLOAT, &kWidth, 1},
    {ICAP_MINIMUMWIDTH, ONE, CAPTYPE_FLOAT, &kMinimum, 1},
    {ICAP_MINIMUMHEIGHT, ONE, CAPTYPE_FLOAT, &kMinimum, 1},
    {ICAP_XRESOLUTION, ENUM, CAPTYPE_FLOAT, &kResolution, 0},
    {ICAP_YRESOLUTION, ENUM, CAPTYPE_FLOAT, &kResolution, 0},
    {ICAP_XNATIVERESOLUTION, ENUM, CAPTYPE_FLOAT, &kNativeResolution, 1},
    {ICAP_YNATIVERESOLUTION, ENUM, CAPTYPE_FLOAT, &kNativeResolution, 1},
    {ICAP_SUPPORTEDSIZES, ENUM, TWTY_UINT16, &kSupportedSizes, 0},
    {ICAP_HALFTONES, ENUM, TWTY_STR32, &kHalftones, 0},
    {ICAP_AUTOMATICDESKEW, ONE, TWTY_BOOL, &kOff, 0},
    {ICAP_THRESHOLD, RANGE, CAPTYPE_FLOAT, &kThreshold, 0},
    {ICAP_MAXFRAMES, ONE, TWTY_UINT16, &kOne16, 1},
    {QZCAP_PRAMIX, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_PRAMIXBRIGHTNESS, ONE, TWTY_INT32, &kI128, 0},
    {QZCAP_PRAMIXCONTRAST, ONE, TWTY_INT32, &kI128, 0},
    {QZCAP_UNITS, ONE, TWTY_INT32, &kI2, 0},
    {QZCAP_SCANAREA, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_MARGIN, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_AUTOCOLORMODE, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_AUTOCOLORLEVEL1, ONE, TWTY_INT32, &kI2, 0},
    {QZCAP_AUTOCOLORLEVEL2, ONE, TWTY_INT32, &kI2, 0},
    {QZCAP_AUTOCOLORBWTYPE, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_AUTOCOLORTYPE, ONE, TWTY_INT32, &kI1, 0},
    {QZCAP_AUTOCOLORLEVEL3, ONE, TWTY_INT32, &kI2, 0},
    {QZCAP_AUTOCOLORLEVEL4, ONE, TWTY_INT32, &kI2, 0},
    {QZCAP_EPUBFILTER, ONE, TWTY_INT32, &kI1, 0},
    {QZCAP_BLANKSKIPLEVEL, ONE, TWTY_INT32, &kI10, 0},
    {QZCAP_PAPERSIZE, ONE, TWTY_INT32, &kI9, 0},
    {QZCAP_AUTOSIZE, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_CUSTOMPAPERNAME, ONE, TWTY_STR64, kNoName, 0},
    {QZCAP_SKIPBLANKPAGE, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_FOLIO, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_DESKEW, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_SKEWMETHOD, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_REDUCEMOIRE, ONE, TWTY_INT32, &kI1, 0},
    {QZCAP_FEEDOPTION, ONE, TWTY_BOOL, &kOn, 0},
    {QZCAP_REMOVESHADOW, ONE, TWTY_BOOL, &kOn, 0},
    {QZCAP_COLORSATURATION, ONE, TWTY_BOOL, &kOff, 0},
    {QZCAP_PHOTOMODE, ONE, TWTY_BOOL, &kOff, 0},
    {ICAP_BRIGHTNESS, RANGE, CAPTYPE_FLOAT, &kBrightness, 0},
    {QZCAP_BACKBRIGHTNESSON, ONE, TWTY_BOOL, &kOff, 0},
    {QZCAP_BACKBRIGHTNESS, RANGE, CAPTYPE_FLOAT, &kBrightness, 0},
    {ICAP_CONTRAST, RANGE, CAPTYPE_FLOAT, &kContrast, 0},
    {QZCAP_BACKCONTRASTON, ONE, TWTY_BOOL, &kOff, 0},
    {QZCAP_BACKCONTRAST, RANGE, CAPTYPE_FLOAT, &kContrast, 0},
    {QZCAP_EDGEEMPHASIS, ONE, TWTY_INT32, &kI3, 0},
    {QZCAP_ROTATION, ONE, TWTY_INT32, &kI1, 0},
    {QZCAP_INVERSE, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_TEXTORIENTATION, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_BLEEDTHROUGH, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_BLEEDTHROUGHLEVEL, ONE, TWTY_INT32, &kI4, 0},
    {QZCAP_SIDEOPTION, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_DROPOUTCOLOR, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_BACKSIDEOPTION, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_BACKDROPOUTCOLOR, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_ROTATEFEEDINGDIRECTION, ONE, TWTY_BOOL, &kOff, 0},
    {QZCAP_CONTINUEMODE, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_DOUBLEFEEDLENGTH, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_DOUBLEFEEDULTRASONIC, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_MANUALFEED, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_MANUALFEEDWAIT, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_PRESCAN, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_WINDOW, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_GAMMACURVE, ONE, TWTY_STR255, kNoCurve, 0},
    {QZCAP_GAMMACURVE + 1, ONE, TWTY_STR255, kNoCurve, 0},
    {QZCAP_GAMMACURVE + 2, ONE, TWTY_STR255, kNoCurve, 0},
    {QZCAP_GAMMACURVE + 3, ONE, TWTY_STR255, kNoCurve, 0},
    {QZCAP_GAMMAVALUE, ONE, CAPTYPE_FLOAT, &kGamma, 0},
    {QZCAP_GAMMAVALUE + 1, ONE, CAPTYPE_FLOAT, &kGamma, 0},
    {QZCAP_GAMMAVALUE + 2, ONE, CAPTYPE_FLOAT, &kGamma, 0},
    {QZCAP_GAMMAVALUE + 3, ONE, CAPTYPE_FLOAT, &kGamma, 0},
    {kBackCurve, ONE, TWTY_STR255, kNoCurve, 0},
    {kBackCurve + 1, ONE, TWTY_STR255, kNoCurve, 0},
    {kBackCurve + 2, ONE, TWTY_STR255, kNoCurve, 0},
    {kBackCurve + 3, ONE, TWTY_STR255, kNoCurve, 0},
    {kBackGamma, ONE, CAPTYPE_FLOAT, &kGamma, 0},
    {kBackGamma + 1, ONE, CAPTYPE_FLOAT, &kGamma, 0},
    {kBackGamma + 2, ONE, CAPTYPE_FLOAT, &kGamma, 0},
    {kBackGamma + 3, ONE, CAPTYPE_FLOAT, &kGamma, 0},
    {QZCAP_GAMMAMETHOD, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_GAMMACURVEMASK, ONE, TWTY_UINT32, &kU0, 0},
    {QZCAP_CUSTOMGAMMANAME, ONE, TWTY_STR64, kNoName, 0},
    {QZCAP_FAVORITENAME, ONE, TWTY_STR64, kNoName, 0},
    {QZCAP_AUTORESOLUTION, ONE, TWTY_BOOL, &kOff, 0},
    {QZCAP_TRIMMING, ONE, TWTY_BOOL, &kOff, 0},
    {QZCAP_DFDEXCLUDESTART, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_DFDEXCLUDEEND, ONE, TWTY_INT32, &kI0, 0},
    {QZCAP_DFDEXCLUDE, ONE, TWTY_BOOL, &kOff, 0},
    {QZCAP_SKEWDETECT, ONE, TWTY_BOOL, &kOff, 0},
    {QZCAP_THINPAPER, ONE, TWTY_BOOL, &kOff, 0},
    {QZCAP_NONSEPARATIONFEED, ONE, TWTY_BOOL, &kOff, 0},
    {QZCAP_BINIPFILTER, ONE, TWTY_INT32, &kI0, 0},
};
// Taken from the array itself, so it follows when rows are added or removed.
const std::uint32_t _QZDSCAPDESC_COUNT = std::size(sQZDSCapDesc);
// Stops the build when a row is lost or added unnoticed; change the number together with the
// table. It checks the length only, not ids that are repeated or wrong.
static_assert(std::size(sQZDSCapDesc) == 100);

// A pointer to a member of a derived class does not convert to one of its base by itself, hence
// the cast. A handler stored this way may only be called on an object that really is a COrvaQZDS.
#define QZ_HANDLER(fn) static_cast<CapHandler>(&COrvaQZDS::fn)
// Not parallel to the description table: CAP_XFERCOUNT and the four QZCAP_FRAME ids have a handler
// here but no row there, while many described ids have no row here. Related ids share one
// function, as both resolutions do, and HandleToneSettings serves the front brightness, contrast,
// side option, dropout colour and gamma ids. The back-side ids are not listed.
const SCapHandlerRow sQZDSCapHandlers[] = {
    {ICAP_MINIMUMWIDTH, &CDataSource::HandlePhysicalSize},
    {ICAP_MINIMUMHEIGHT, &CDataSource::HandlePhysicalSize},
    {CAP_FEEDERENABLED, QZ_HANDLER(HandleFeederEnabled)},
    {CAP_FEEDERLOADED, QZ_HANDLER(HandleFeederLoaded)},
    {ICAP_XRESOLUTION, QZ_HANDLER(HandleResolution)},
    {ICAP_YRESOLUTION, QZ_HANDLER(HandleResolution)},
    {ICAP_THRESHOLD, QZ_HANDLER(HandleThreshold)},
    {CAP_XFERCOUNT, QZ_HANDLER(HandleXferCount)},
    {CAP_DUPLEXENABLED, QZ_HANDLER(HandleDuplexEnabled)},
    {CAP_AUTOFEED, QZ_HANDLER(HandleAutoFeed)},
    {CAP_AUTOSCAN, QZ_HANDLER(HandleAutoFeed)},
    {ICAP_AUTOMATICDESKEW, QZ_HANDLER(HandleAutomaticDeskew)},
    {ICAP_SUPPORTEDSIZES, QZ_HANDLER(HandleSupportedSize)},
    {QZCAP_PAPERSIZE, QZ_HANDLER(HandleDocumentSize)},
    {QZCAP_FRAMELEFT, QZ_HANDLER(HandleScanArea)},
    {QZCAP_FRAMETOP, QZ_HANDLER(HandleScanArea)},
    {QZCAP_FRAMEWIDTH, QZ_HANDLER(HandleScanArea)},
    {QZCAP_FRAMELENGTH, QZ_HANDLER(HandleScanArea)},
    {ICAP_BRIGHTNESS, QZ_HANDLER(HandleToneSettings)},
    {ICAP_CONTRAST, QZ_HANDLER(HandleToneSettings)},
    {QZCAP_SIDEOPTION, QZ_HANDLER(HandleToneSettings)},
    {QZCAP_DROPOUTCOLOR, QZ_HANDLER(HandleToneSettings)},
    {QZCAP_GAMMACURVE, QZ_HANDLER(HandleToneSettings)},
    {QZCAP_GAMMACURVE + 1, QZ_HANDLER(HandleToneSettings)},
    {QZCAP_GAMMACURVE + 2, QZ_HANDLER(HandleToneSettings)},
    {QZCAP_GAMMACURVE + 3, QZ_HANDLER(HandleToneSettings)},
    {QZCAP_GAMMAVALUE, QZ_HANDLER(HandleToneSettings)},
    {QZCAP_GAMMAVALUE + 1, QZ_HANDLER(HandleToneSettings)},
    {QZCAP_GAMMAVALUE + 2, QZ_HANDLER(HandleToneSettings)},
    {QZCAP_GAMMAVALUE + 3, QZ_HANDLER(HandleToneSettings)},
};
#undef QZ_HANDLER
const std::uint32_t sQZDSCapHandlersCount = std::size(sQZDSCapHandlers);
// Guards against a dropped or doubled row, like the check on the description table.
static_assert(std::size(sQZDSCapHandlers) == 30);

// The ids are written as plain numbers, so the compiler cannot tie them to the named constants
// used above. If a constant is renumbered, its entry here has to be changed by hand.
const SUIRelatedCap sUIRelatedCaps[] = {
    {0x0101, 0}, {0x1109, 0}, {0x806C, 0}, {0x8029, 0}, {0x806F, 1}, {0x806E, 1}, {0x8405, 1}, {0x8057, 0},
    {0x806B, 0}, {0x80CC, 1}, {0x80CE, 1}, {0x80CD, 1}, {0x812C, 1}, {0x819A, 1}, {0x8400, 0}, {0x8000, 0},
    {0x8401, 0}, {0x8421, 0}, {0x1118, 0}, {0x1119, 0}, {0x80C8, 0}, {0x1013, 0}, {0x8037, 0}, {0x8001, 0},
    {0x8076, 1}, {0x800D, 0}, {0x8190, 1}, {0x8070, 1}, {0x0001, 1}, {0x1007, 1}, {0x8018, 0}, {0x1101, 0},
    {0x9901, 0}, {0x8404, 1}, {0x1103, 0}, {0x9903, 0}, {0x8403, 1}, {0x8418, 1}, {0x8419, 1}, {0x8410, 1},
    {0x8411, 1}, {0x8412, 1}, {0x8413, 1}, {0x8414, 1}, {0x8415, 1}, {0x8416, 1}, {0x8417, 1}, {0x8C10, 1},
    {0x8C11, 1}, {0x8C12, 1}, {0x8C13, 1}, {0x8C14, 1}, {0x8C15, 1}, {0x8C16, 1}, {0x8C17, 1}, {0x8009, 1},
    {0x8069, 1}, {0x800E, 1}, {0x80C9, 1}, {0x8422, 1}, {0x80CA, 1}, {0x803B, 0}, {0x8077, 1}, {0x8078, 1},
    {0x8008, 1}, {0x8808, 1}, {0x8032, 1}, {0x8832, 1}, {0x8068, 1}, {0x803F, 1}, {0x8040, 0}, {0x819B, 1},
    {0x819C, 1}, {0x819D, 1}, {0x80CB, 1}, {0x8003, 1}, {0x8004, 1}, {0xA000, 0}, {0xA001, 0}, {0xA002, 0},
    {0xA003, 0}, {0x8406, 1}, {0x8407, 1}, {0x8007, 1}, {0x8402, 1}, {0x81A4, 1}, {0x81A5, 1}, {0x81A6, 1},
    {0x81AE, 1},
};
const std::uint32_t sUIRelatedCapsCount = std::size(sUIRelatedCaps);
// Must be raised or lowered with each entry added to or taken from the list.
static_assert(std::size(sUIRelatedCaps) == 89);

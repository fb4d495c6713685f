// The Halvo connection's session, scan start and maintenance.
//
// The scan start turns the data source's record into commands: the scan
// resolutions from the output resolution (100 and 150 dpi scan at 150, 240
// and 300 at 300, 200, 400 and 600 at themselves, automatic resolution at
// 300, or 600 with moire reduction, which is switched off above 300 dpi),
// the colour the scanner reads, the window (472/1200 inch above the page
// and 944 longer, plus the top twice, when the page's edges are looked for),
// SET WINDOW for both windows and the scan-parameter pages. Brightness and
// contrast go to the scanner only when no later step changes the page's
// tones (the window-tone flag).
#include <cmath>
#include <cstring>
#include <new>

#include "Command/CommandFields.h"
#include "Halvo/Core/Base/ByteIO.h"
#include "MorviHalvo/HalvoFilter.h"
#include "Halvo/Core/Connection/OrvaQZ.h"

namespace {

// Padded with blanks to eight characters because CheckScanner compares the whole vendor field with
// strcmp; without the trailing blanks no scanner would match.
constexpr char kVendor[] = "ORVAT   ";
constexpr unsigned char kDeviceType = 6;
constexpr int kAttempts = 3;
constexpr unsigned int kBlockBytes = 128;
constexpr unsigned int kPanelBytes = 8;
constexpr std::int32_t kEdgeMargin = 472;  // 1/1200 inch above the page when its edges are looked for
// Window contrast for the contrast levels 0 to 7.
constexpr std::uint8_t sSetWindowContrastTable[8] = {0, 255, 212, 170, 128, 85, 43, 1};
constexpr std::uint8_t kComposeGray = 2;
constexpr std::uint8_t kComposeColour = 5;
// Sent in both tone bytes of scan parameter 6 when the window carries no brightness and contrast;
// 0 is sent there when it does.
constexpr std::uint8_t kToneLater = 9;


// A scanner error a new scan may start over without clearing the paper path.
bool harmless(std::uint32_t error) {
    switch (error) {
    case 0:
    case COrvaQZ::kNoPaper:
    case COrvaQZ::kKeptDoubleFeed:
    case 0x90000:
    case COrvaQZ::kCancelled:
    case COrvaQZ::kNoPage:
    case COrvaQZ::kBatchEnded: return true;
    default: return false;
    }
}

// The scan resolution for an output resolution; 0 leaves it as it is.
std::int32_t scanResolution(std::int32_t resolution) {
    // For example, 240 gives 300 and 400 gives 400. With a resolution that is not listed,
    // SetupScan keeps the scan resolutions the caller passed in.
    switch (resolution) {
    case 100:
    case 150: return 150;
    case 200:
    case 400:
    case 600: return resolution;
    case 240:
    case 300: return 300;
    default: return 0;
    }
}

// The payload starts as zeros, so bytes that SetupScan does not fill in go to the scanner as 0.
SScanParameter scanParameter(std::uint32_t kind) { return SScanParameter{kind, {}}; }

}  // namespace

// Without the tone flag both fields are 0. With it, level 1 gives contrast 255, level 4 gives 128
// and level 7 gives 1. A negative level turns into a very large unsigned number, so the one bounds
// check sends it, like 8 and above, to 0.
void COrvaQZ::WindowTones(SScanWindow& window, const tagScanParam& p, int side, bool tone) {
    window.bBrightness = tone ? static_cast<std::uint8_t>(p.nBrightness[side]) : 0;
    const auto level = static_cast<std::uint32_t>(p.nContrast[side]);
    window.bContrast = tone && level < std::size(sSetWindowContrastTable) ? sSetWindowContrastTable[level] : 0;
}

COrvaQZ::~COrvaQZ() {
    DropCalibration();
    DropBatch();
}

void COrvaQZ::DropCalibration() {
    for (auto& image : mCalibration) image.reset();
}

// The base session opens first, and its failure leaves this object's state as it was. Everything
// kept from an earlier session is then reset, and mState moves to kSessionOpen only once all three
// mutexes exist.
std::uint32_t COrvaQZ::OpenSession() {
    if (std::uint32_t result = CDocUniversalScanner::OpenSession()) return result;
    mAbortState = 0;
    mProtect = false;
    mScannerError = 0;
    DropCalibration();
    DropBatch();
    mEzKeyAbort = 0;
    mParam = tagScanParam{};
    mInfo = ScannerInfo{};
    mReserveRequired = 0;
    mMaxWidth = mMaxLength = 0;
    mFeedOffset = 0;
    mSensorMode = 0;
    mPageListMutex.reset(new (std::nothrow) std::mutex);
    mImageMutex.reset(new (std::nothrow) std::mutex);
    mCurrentPageMutex.reset(new (std::nothrow) std::mutex);
    if (!mPageListMutex || !mImageMutex || !mCurrentPageMutex) return kOutOfMemory;
    mState = kSessionOpen;
    return 0;
}

// The cleanup runs even when the base class reports an error, and that error is still what the
// caller gets.
std::uint32_t COrvaQZ::CloseSession() {
    const std::uint32_t result = CDocUniversalScanner::CloseSession();
    DropCalibration();
    DropBatch();
    mPageListMutex.reset();
    mImageMutex.reset();
    mCurrentPageMutex.reset();
    return result;
}

std::uint32_t COrvaQZ::CheckScanner() {
    // Each buffer has one byte more than its SCSI INQUIRY field (8, 16 and 4 characters) and
    // starts as zeros, which leaves room for a terminator.
    char vendor[9] = {}, product[17] = {}, revision[5] = {};
    unsigned char type = 0;
    if (std::uint32_t result = SenseRecovery(ExecInquiry(vendor, product, revision, &type))) return result;
    if (std::strcmp(vendor, kVendor) != 0 || type != kDeviceType) return kWrongScanner;
    return 0;
}

// Makes up to three tries without a pause of its own between them. A hardware error ends the loop
// at once, since asking again would not help; otherwise the result of the last try is returned.
std::uint32_t COrvaQZ::WaitUnitReady() {
    std::uint32_t result = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        result = SenseRecovery(ExecTestUnitReady());
        if (result == 0 || result == kHardwareError) return result;
    }
    return result;
}

std::uint32_t COrvaQZ::ReadDeviceCapability() {
    SDeviceCapabilty page{};
    if (std::uint32_t result = SenseRecovery(ExecInquiryEx(&page))) return result;
    // A scanner that gives no basic resolution has no usable limits.
    if (page.wBasicXResolution == 0 || page.wBasicYResolution == 0) return kWrongScanner;
    mInfo.bUltrasonic = page.bUltrasonic;
    mReserveRequired = page.bReserveRequired;
    // The limits are converted from the scanner's basic resolution to 1/1200 inch, the unit of the
    // scan window: 2550 dots at 300 dpi become 10200. The product is taken in 64 bits because it
    // passes 32 bits from 3579140 dots on.
    mMaxWidth = static_cast<std::uint32_t>(std::uint64_t{page.dwWindowWidth} * 1200 / page.wBasicXResolution);
    mMaxLength = static_cast<std::uint32_t>(std::uint64_t{page.dwWindowLength} * 1200 / page.wBasicYResolution);
    return 0;
}

// Does nothing while a reservation is held. mReserveRequired is cleared first and set again by
// ReadDeviceCapability, so the reservation follows what this scanner reports. If none is required,
// mReserved stays 0 and the next call repeats all the checks.
std::uint32_t COrvaQZ::ReserveScan() {
    if (mReserved != 0) return 0;
    mReserveRequired = 0;
    ClearIO();
    if (std::uint32_t result = CheckScanner()) return result;
    if (std::uint32_t result = WaitUnitReady()) return result;
    if (std::uint32_t result = ReadDeviceCapability()) return result;
    if (mReserveRequired != 0) {
        if (std::uint32_t result = SenseRecovery(ExecReserveUnit())) return result;
        mReserved = 1;
    }
    return 0;
}

std::uint32_t COrvaQZ::ReleaseScan() {
    if (mReserved == 0 || mReserveRequired == 0) return 0;
    std::uint32_t result = ExecReleaseUnit();
    // Only kNeedsClear goes through SenseRecovery; other errors are returned as they are. Either
    // way mReserved is cleared, so the next ReserveScan starts afresh.
    if (result == kNeedsClear) result = SenseRecovery(result);
    mReserved = 0;
    return result;
}

// Gives the unit back for a while but leaves mReserved alone; Resume takes it again under the same
// condition, so the two calls pair up.
std::uint32_t COrvaQZ::Suspend() {
    return mState > kSessionOpen && mReserveRequired != 0 ? SenseRecovery(ExecReleaseUnit()) : 0;
}

std::uint32_t COrvaQZ::Resume() {
    return mState > kSessionOpen && mReserveRequired != 0 ? SenseRecovery(ExecReserveUnit()) : 0;
}

std::uint32_t COrvaQZ::ReadBlock(unsigned int kind, std::uint8_t* bytes, unsigned int size) {
    unsigned int length = size;
    if (std::uint32_t result = ExecRead(&length, bytes, kind)) return result;
    // A short read counts as an error. The maintenance methods change a block and send all of it
    // back, so a partly filled one would overwrite scanner data with zeros.
    return length == size ? 0 : kUnknownDeviceError;
}

// True only when no bleed-through, automatic size, deskew, prescan or colour mode 128 is in play
// and brightness and contrast are nonzero on both sides. One zero on either side turns the window
// tones off for both.
bool COrvaQZ::WindowTone(const tagScanParam& p) {
    return (p.nBleedThrough & 0xFFFF) == 0 && p.bAutoSize == 0 && p.bDeskew == 0 && p.bPrescanMode == 0 &&
           p.nColorMode != 128 && p.nBrightness[0] != 0 && p.nBrightness[1] != 0 && p.nContrast[0] != 0 &&
           p.nContrast[1] != 0;
}

std::uint32_t COrvaQZ::StartScan(tagScanParam* param) {
    tagScanParam copy{};
    if (param != nullptr) copy = *param;
    // Read before it is cleared below: a value of 1 makes this call return kCancelled without
    // reaching SetupScan, and the next call then starts normally.
    const std::uint32_t oldAbort = mAbortState;
    mParam = tagScanParam{};
    mAbortState = 0;
    mDoubleFeedKept = false;
    DropBatch();

    // A batch that was aborted makes this start fail once.
    const std::uint32_t result = oldAbort == 1 ? kCancelled : SetupScan(param);
    if (result == 0) return 0;
    // Failure: the caller keeps what it had.
    if (mProtect) ProtectImageBuffer(0);
    if (param != nullptr) *param = copy;
    return result;
}

std::uint32_t COrvaQZ::SetupScan(tagScanParam* param) {
    // Forces ReserveScan to go through its checks and reserve again instead of relying on a
    // reservation from an earlier scan.
    mReserved = 0;
    if (std::uint32_t result = ReserveScan()) return result;
    CDocScanner::StartScan(param);
    ClearIO();
    if (std::uint32_t result = CheckScanner()) return result;
    if (std::uint32_t result = WaitUnitReady()) return result;
    // Both flags are cleared only after the positioning command succeeds, so a failed attempt is
    // repeated at the next start. A start without parameters skips this step and leaves the flags
    // for a later one.
    if (param != nullptr && (!harmless(mScannerError) || mRefresh)) {
        if (std::uint32_t result = SenseRecovery(ExecObjectPosition(2))) return result;
        mScannerError = 0;
        mRefresh = false;
    }
    if (std::uint32_t result = ReadDeviceCapability()) return result;
    // Without parameters the start ends here: the unit is checked, reserved if required and its
    // limits are read, but no window or scan parameter is sent.
    if (param == nullptr) return 0;

    tagScanParam& p = *param;
    p.bEndOfBatch = 0;
    if (p.bContinuous != 0) {
        if (std::uint32_t result = SenseRecovery(ExecObjectPosition(1))) return result;
    }
    std::uint8_t service[kBlockBytes] = {};
    if (std::uint32_t result = SenseRecovery(ReadBlock(kServiceBlock, service, kBlockBytes))) return result;
    mFeedOffset = static_cast<std::uint32_t>(GetDWORD(service, 0));
    mSensorMode = service[60];

    // Resolutions.
    if (p.bAutoResolution != 0) {
        p.nResolution = p.nScanXResolution = p.nScanYResolution = 300;
    } else if (const std::int32_t scan = scanResolution(p.nResolution); scan != 0) {
        p.nScanXResolution = p.nScanYResolution = scan;
    }
    const std::int32_t output = p.bAutoResolution != 0 ? 300 : p.nResolution;
    // The low word of nMoire switches the reduction on and the high word picks the scan
    // resolution. With 0x20001, an output of 200 dpi is scanned at 600, while at 400 dpi nMoire
    // becomes 0 and the scan stays at 400. The high word counts even when the low word is 0.
    if ((p.nMoire & 0xFFFF) != 0 && output > 300) {
        p.nMoire = 0;
    } else if ((p.nMoire >> 16) == 2) {
        p.nScanXResolution = p.nScanYResolution = 600;
    } else if ((p.nMoire >> 16) == 1) {
        p.nScanXResolution = p.nScanYResolution = 300;
    }

    // What the scanner reads.
    const bool bleedThrough = (p.nBleedThrough & 0xFFFF) != 0;
    std::uint8_t composition = kComposeColour;
    // Bleed-through is tested first because it needs a colour scan even when the output mode is 0
    // or 1, which would otherwise be read in gray.
    if (bleedThrough) {
        p.nScanColor = 2;
    } else if (p.nColorMode == 0 || p.nColorMode == 1) {
        p.nScanColor = 1;
        composition = kComposeGray;
    } else if (p.nColorMode == 2 || p.nColorMode == 128) {
        p.nScanColor = 2;
    }
    // Comes after the moire branches and overrides them: with automatic resolution the low word
    // alone decides between 600 and 300, whatever the high word chose.
    if (p.bAutoResolution != 0) p.nScanXResolution = p.nScanYResolution = (p.nMoire & 0xFFFF) != 0 ? 600 : 300;

    const bool windowTone = WindowTone(p);

    SScanWindow window{};
    window.wXResolution = static_cast<std::uint16_t>(p.nScanXResolution);
    window.wYResolution = static_cast<std::uint16_t>(p.nScanYResolution);
    std::int32_t top = static_cast<std::int32_t>(p.fTop);
    std::int32_t length = static_cast<std::int32_t>(p.fLength);
    if (p.bAutoSize != 0 || p.bDeskew != 0 || p.bFeedOption != 0 || p.bRotateFeedingDirection != 0) {
        // A page with top 600 and length 13200 gets a window of 13200 + 1200 + 944 = 15344 that
        // starts at -472. The length must be worked out before top is overwritten, since it uses
        // the page's own top.
        length = length + 2 * top + 2 * kEdgeMargin;
        top = -kEdgeMargin;
    }
    // A negative top is sent as its two's complement, so -472 goes out as 0xFFFFFE28.
    window.dwULY = static_cast<std::uint32_t>(top);
    // The full width of the scanner is read whatever the page width; nPageWidth is set to 0 below.
    window.dwWidth = mMaxWidth;
    window.dwLength = static_cast<std::uint32_t>(length);
    window.bImageComposition = composition;
    window.bBitsPerPixel = 8;
    window.bCompressionType = 0x80;
    window.bCompressionArgument = 90;

    p.nPageWidth = 0;
    // The page length counts output lines of the page itself, while nScanLines counts scanned
    // lines of the whole window. For a length of 13200 at 100 dpi output, scanned at 150, that is
    // 1100 and 1650; with the enlarged window of 15344 the scan has 1918 lines. The 64-bit
    // products keep long pages from overflowing.
    p.nPageLength = static_cast<std::int32_t>(std::int64_t{p.nResolution} * static_cast<std::int32_t>(p.fLength) / 1200);
    p.nScanLines = static_cast<std::int32_t>(std::int64_t{length} * p.nScanYResolution / 1200);
    // Ultrasonic double-feed detection is dropped without an error when the scanner reports no
    // such sensor, and the caller sees the cleared option in its parameters.
    if (mInfo.bUltrasonic == 0) p.bDoubleFeedUltrasonic = 0;

    // Stored before AdjustLight, which is handed no parameters of its own.
    mParam = p;
    if (std::uint32_t result = AdjustLight()) return result;

    // Both windows share one geometry and composition; only the window number and the tones differ
    // between the sides. Both are sent even if the caller wants one side.
    for (std::uint8_t side = 0; side < 2; ++side) {
        window.bWindowID = side;
        WindowTones(window, p, side, windowTone);
        if (std::uint32_t result = SenseRecovery(ExecSetWindow(&window))) return result;
    }

    // Kinds 0 to 3 apply to the whole feed and are sent once each, in this order. Kind 6 follows
    // separately for each side.
    SScanParameter kinds[4] = {scanParameter(0), scanParameter(1), scanParameter(2), scanParameter(3)};
    kinds[0].b[0] = p.bDoubleFeedLength;
    kinds[0].b[1] = p.bDoubleFeedUltrasonic;
    kinds[0].b[2] = p.bDfdExclude;
    kinds[0].b[4] = p.bSkewDetect;
    ByteIO::Store16(kinds[1].b, static_cast<std::uint16_t>(p.nDfdExcludeStart));
    ByteIO::Store16(kinds[1].b + 2, static_cast<std::uint16_t>(p.nDfdExcludeEnd));
    kinds[2].b[0] = p.bContinuous;
    ByteIO::Store16(kinds[2].b + 2, p.bPrescanMode != 0 ? 1 : 0);
    kinds[2].b[4] = p.bNonSeparationFeed;
    kinds[2].b[5] = p.bThinPaper;
    kinds[3].b[0] = p.bAutoSize != 0 || p.bRotateFeedingDirection != 0 || p.bFeedOption != 0 ? 1 : 0;
    for (const SScanParameter& kind : kinds) {
        if (std::uint32_t result = SenseRecovery(ExecSetScanParameter(&kind, 0))) return result;
    }
    for (unsigned short side = 0; side < 2; ++side) {
        SScanParameter kind6 = scanParameter(6);
        // The side option and dropout colour go out only for a gray scan; in a colour scan these
        // two bytes stay 0.
        if (composition != kComposeColour) {
            kind6.b[0] = static_cast<std::uint8_t>(p.nSideOption[side]);
            kind6.b[1] = static_cast<std::uint8_t>(p.nDropOut[side]);
        }
        kind6.b[2] = kind6.b[3] = windowTone ? 0 : kToneLater;
        if (std::uint32_t result = SenseRecovery(ExecSetScanParameter(&kind6, side))) return result;
    }
    mParam = p;
    return 0;
}

std::uint32_t COrvaQZ::Refresh() {
    const std::uint32_t result = SenseRecovery(ExecErrorClear());
    // Set even when the error clear failed, so the next StartScan with parameters positions the
    // paper again whatever mScannerError holds.
    mRefresh = true;
    return result;
}

// --- Maintenance ---

std::uint32_t COrvaQZ::ClearRollerCounter(unsigned char pad) {
    std::uint8_t block[kBlockBytes] = {};
    if (std::uint32_t result = SenseRecovery(ReadBlock(kServiceBlock, block, kBlockBytes))) return result;
    // The block holds the total count at byte 4 and, for each part, the total at its last
    // clearing: byte 76 for the pad, byte 68 for the roller. Copying the total there makes the
    // difference, and so the part's count, zero.
    std::memcpy(block + (pad != 0 ? 76 : 68), block + 4, 4);
    return SenseRecovery(ExecSend(kBlockBytes, block, kServiceBlock));
}

std::uint32_t COrvaQZ::SetScanCounter(const unsigned int* counts) {
    // Neither part count may exceed the total, or the unsigned subtractions below would wrap
    // round.
    if (counts == nullptr || counts[0] < counts[1] || counts[0] < counts[2]) return kBadArgument;
    std::uint8_t block[kBlockBytes] = {};
    if (std::uint32_t result = SenseRecovery(ReadBlock(kServiceBlock, block, kBlockBytes))) return result;
    SetDWORD(block, 4, counts[0]);
    // Stores the total at which each part's count began. Counts of 50000, 12000 and 3000 store
    // 38000 and 47000, from which the part counts come back as differences.
    SetDWORD(block, 68, counts[0] - counts[1]);
    SetDWORD(block, 76, counts[0] - counts[2]);
    return SenseRecovery(ExecSend(kBlockBytes, block, kServiceBlock));
}

std::uint32_t COrvaQZ::SetSerialNumber(const char* serial) {
    if (serial == nullptr) return kBadArgument;
    std::uint8_t block[kBlockBytes] = {};
    if (std::uint32_t result = SenseRecovery(ReadBlock(kServiceBlock, block, kBlockBytes))) return result;
    // Sixteen bytes, not past the caller's terminator.
    std::memset(block + 108, 0, 16);
    // A serial of sixteen or more characters fills the field with no terminator; a shorter one is
    // followed by zeros, so nothing of the old number remains.
    std::memcpy(block + 108, serial, strnlen(serial, 16));
    return SenseRecovery(ExecSend(kBlockBytes, block, kServiceBlock));
}

std::uint32_t COrvaQZ::SetMaxScanLength(unsigned int micrometres) {
    std::uint8_t block[kBlockBytes] = {};
    if (std::uint32_t result = SenseRecovery(ReadBlock(kSettingsBlock, block, kBlockBytes))) return result;
    // The value is stored as given, with no conversion or limit here; the rest of the settings
    // block goes back as it was read.
    SetDWORD(block, 16, micrometres);
    return SenseRecovery(ExecSend(kBlockBytes, block, kSettingsBlock));
}

std::uint32_t COrvaQZ::SetVerticalScalingControlValue(double value) {
    // Fixed point with 15 fraction bits: 1.0 becomes 32768 and 0.5 becomes 16384. Values from 0 to
    // just below 2 fit the 16-bit field, and any remaining fraction is cut off.
    const double scaled = value * 32768;
    if (!(scaled >= 0 && scaled < 65536)) return kBadArgument;  // NaN fails both
    std::uint8_t block[kBlockBytes] = {};
    if (std::uint32_t result = SenseRecovery(ReadBlock(kSettingsBlock, block, kBlockBytes))) return result;
    SetWORD(block, 44, static_cast<std::uint16_t>(scaled));
    return SenseRecovery(ExecSend(kBlockBytes, block, kSettingsBlock));
}

std::uint32_t COrvaQZ::SetDFRLamp(unsigned char on) {
    std::uint8_t block[kPanelBytes] = {};
    if (std::uint32_t result = SenseRecovery(ReadBlock(kOperationPanel, block, kPanelBytes))) return result;
    // Changes only bit 0x10 of byte 2; the other panel bits are sent back as they were read.
    block[2] = static_cast<std::uint8_t>(on != 0 ? block[2] | 0x10 : block[2] & ~0x10);
    return SenseRecovery(ExecSend(kPanelBytes, block, kOperationPanel));
}

// --- Calibration data ---

namespace {

// Thirteen words of eight bytes make 104 bytes. GetShadingData writes this size and SetShadingData
// steps by kShadingDescriptorBytes, so the two must agree.
constexpr int kDescriptorWords = 13;

struct ShadingImage {
    Kez::tagIMAGEINFO info;
    // Points into the caller's data and owns nothing, so it is good only until SetShadingData
    // returns.
    const std::uint8_t* pixels;
};

// Copies the bytes instead of casting the pointer, because a descriptor can start at any address
// after the pixels of the image before it. The word is in the machine's own byte order.
std::uint64_t loadWord(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// A descriptor of the data, checked: its size field, a depth and order the
// calibration uses, and a byte size that its rows give.
bool describedImage(const std::uint8_t* words, Kez::tagIMAGEINFO& info) {
    if (loadWord(words) != COrvaQZ::kShadingDescriptorBytes) return false;
    std::int64_t f[kDescriptorWords - 2];
    // Skips the size word and the image address that GetShadingData wrote: an address from an
    // earlier run means nothing here, so lpImage is set to null.
    std::memcpy(f, words + 16, sizeof f);
    info = Kez::tagIMAGEINFO{COrvaQZ::kShadingDescriptorBytes, nullptr, f[0], f[1], f[2], f[3], f[4],
                             static_cast<std::uint64_t>(f[5]), f[6], f[7], static_cast<std::uint64_t>(f[8]), f[9],
                             f[10]};
    if ((info.lBps != 8 && info.lBps != 16) || (info.lSpp != 1 && info.lSpp != 3)) return false;
    if (info.ulRGBOrder != Kez::PIXEL_ORDER && info.ulRGBOrder != Kez::LINE_ORDER) return false;
    return info.tImageSize > 0 && Kez::Morvi::CImg::checkInfo(info);
}

}  // namespace

// Writes the calibration key, then a descriptor and the pixels for each image in turn, the layout
// SetShadingData reads. If any image is missing or null the output stays empty, so a partial
// calibration is never handed out.
void COrvaQZ::GetShadingData(Kez::Platform::Bytes* out) const {
    if (out == nullptr) return;
    out->clear();
    for (const auto& image : mCalibration) {
        if (!image || image->isNull()) return;
    }
    out->assign(mCalibrationKey, mCalibrationKey + kCalibrationKeyBytes);
    for (const auto& image : mCalibration) {
        const Kez::tagIMAGEINFO& d = image->info();
        const std::uint64_t words[kDescriptorWords] = {
            kShadingDescriptorBytes, reinterpret_cast<std::uintptr_t>(d.lpImage), static_cast<std::uint64_t>(d.lXpos),
            static_cast<std::uint64_t>(d.lYpos), static_cast<std::uint64_t>(d.lWidth),
            static_cast<std::uint64_t>(d.lHeight), static_cast<std::uint64_t>(d.lSync), d.tImageSize,
            static_cast<std::uint64_t>(d.lBps), static_cast<std::uint64_t>(d.lSpp), d.ulRGBOrder,
            static_cast<std::uint64_t>(d.lXResolution), static_cast<std::uint64_t>(d.lYResolution)};
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(words);
        out->insert(out->end(), bytes, bytes + sizeof words);
        const auto* pixels = static_cast<const std::uint8_t*>(d.lpImage);
        out->insert(out->end(), pixels, pixels + d.tImageSize);
    }
}

bool COrvaQZ::SetShadingData(const Kez::Platform::Bytes* data) {
    // No data is accepted as success and leaves the present calibration in place, which suits the
    // empty result GetShadingData gives when there is none.
    if (data == nullptr || data->empty()) return true;
    const std::uint8_t* p = data->data();
    std::size_t left = data->size();
    if (left < kCalibrationKeyBytes) return false;
    p += kCalibrationKeyBytes;
    left -= kCalibrationKeyBytes;
    // Every descriptor and size first: nothing is made for data that is cut
    // short, too long, or describes more bytes than it holds.
    ShadingImage images[kCalibrationImages];
    for (ShadingImage& image : images) {
        if (left < kShadingDescriptorBytes || !describedImage(p, image.info)) return false;
        p += kShadingDescriptorBytes;
        left -= kShadingDescriptorBytes;
        // Compared with the bytes left before the pointer moves, so even a huge size from the data
        // cannot carry it past the end.
        if (image.info.tImageSize > left) return false;
        image.pixels = p;
        p += image.info.tImageSize;
        left -= image.info.tImageSize;
    }
    if (left != 0) return false;

    std::array<std::unique_ptr<Kez::Morvi::CImg>, kCalibrationImages> made;
    for (int i = 0; i < kCalibrationImages; ++i) {
        made[i].reset(new (std::nothrow) Kez::Morvi::CImg);
        if (!made[i] || !made[i]->adoptCopy(images[i].info, images[i].pixels, images[i].info.tImageSize))
            return false;  // what was made so far goes with `made`
    }
    // The key and the images are replaced together, only after every copy has succeeded; any
    // earlier failure leaves the previous calibration whole.
    std::memcpy(mCalibrationKey, data->data(), kCalibrationKeyBytes);
    mCalibration = std::move(made);
    return true;
}

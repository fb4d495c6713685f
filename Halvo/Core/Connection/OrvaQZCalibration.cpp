// The Halvo connection's calibration run: the analog gain, offset and LED
// values the scan needs, and the white and black references of the
// shading stage.
//
// The filter's light adjustment decides the register values and what to
// scan next; the connection sends them (SET ADJUST DATA), scans eight
// lines with a window the width of the path (colour for the LED passes 1
// to 4 and for colour scans, else gray; compression off) and hands the
// lines back, until the record says the next scan is the final white one.
// Its averaged lines become the white references; the black references are
// empty images. A calibration stands for 300 s while the scan settings of
// its key stay the same (the key layout is kCalibrationKeyBytes, the head of
// the saved calibration data).
//
// The references are built aside and take the connection's place only when
// the whole run succeeded: a failed run leaves no calibration, and the next
// scan start calibrates again. Eight lines that arrive short fail the run.
// The run holds the filter's lock throughout; it runs inside StartScan,
// before the batch's threads exist.
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "MorviHalvo/HalvoFilter.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Platform/Clock.h"

namespace {

namespace Halvo = Kez::Morvi::Halvo;
using Kez::Morvi::CImg;

constexpr std::uint32_t kFilterFailure = 0x8000001;
constexpr double kCalibrationLifetime = 300.0;  // seconds
constexpr int kLines = 8;
constexpr int kMaxPasses = 64;  // a library that never says done
constexpr std::uint8_t kComposeGray = 2;
constexpr std::uint8_t kComposeColour = 5;
constexpr std::uint8_t kToneLater = 9;

// The calibration key's fields (host byte order).
constexpr std::size_t kKeySides = 4, kKeyXRes = 8, kKeyYRes = 12, kKeyLeft = 16, kKeyWidth = 24, kKeyColour = 32,
                      kKeyOptions = 36, kKeyEndOfBatch = 52, kKeyTime = 56;

double secondsNow() { return std::chrono::duration<double>(Kez::Platform::Clock::shared()->now()).count(); }

template <class T>
void put(std::uint8_t* key, std::size_t at, T value) {
    std::memcpy(key + at, &value, sizeof value);
}
template <class T>
T get(const std::uint8_t* key, std::size_t at) {
    T value;
    std::memcpy(&value, key + at, sizeof value);
    return value;
}

// The key of a scan, without its time.
void makeKey(const tagScanParam& p, std::int32_t sides, std::uint8_t* key) {
    std::memset(key, 0, COrvaQZ::kCalibrationKeyBytes);
    key[0] = p.bPrescanMode;
    put(key, kKeySides, sides);
    put(key, kKeyXRes, p.nScanXResolution);
    put(key, kKeyYRes, p.nScanYResolution);
    put(key, kKeyLeft, p.fLeft);
    put(key, kKeyWidth, p.fWidth);
    put(key, kKeyColour, p.nScanColor);
    const std::int32_t options[4] = {p.nSideOption[0], p.nSideOption[1], p.nDropOut[0], p.nDropOut[1]};
    std::memcpy(key + kKeyOptions, options, sizeof options);
    key[kKeyEndOfBatch] = p.bEndOfBatch;
}

// Whether a calibration of key `old` serves a scan of key `now`: the floats
// compared as floats, everything else as bytes; the prescan flag and the
// time are not part of it.
bool sameSettings(const std::uint8_t* old, const std::uint8_t* now) {
    return std::memcmp(old + kKeySides, now + kKeySides, kKeyLeft - kKeySides) == 0 &&
           get<float>(old, kKeyLeft) == get<float>(now, kKeyLeft) &&
           get<float>(old, kKeyWidth) == get<float>(now, kKeyWidth) &&
           std::memcmp(old + kKeyColour, now + kKeyColour, kKeyEndOfBatch + 1 - kKeyColour) == 0;
}

// The light source of a side of a gray scan.
std::int32_t lightSource(std::int32_t dropOut, std::int32_t sideOption) {
    switch (dropOut) {
    case 0: return sideOption >= 1 && sideOption <= 3 ? sideOption : 0;
    case 1: return 4;
    case 2: return 5;
    case 3: return 6;
    default: return 0;
    }
}

SAdjustInfo adjustBlock(const Halvo::tagADJUSTDATA& data) {
    static_assert(sizeof(SAdjustInfo) == sizeof(Halvo::tagADJUSTDATA));
    SAdjustInfo block;
    std::memcpy(&block, &data, sizeof block);
    return block;
}

}  // namespace

std::uint32_t COrvaQZ::AdjustLight() {
    const tagScanParam& p = mParam;
    const std::int32_t sides = p.nDuplex == 2 || p.bFolio != 0 ? 2 : 1;
    std::uint8_t key[kCalibrationKeyBytes];
    makeKey(p, sides, key);

    bool any = false;
    for (const auto& image : mCalibration) any = any || image != nullptr;
    if (any) {
        const double age = secondsNow() - get<double>(mCalibrationKey, kKeyTime);
        if (age <= kCalibrationLifetime && sameSettings(mCalibrationKey, key)) return 0;
        DropCalibration();
    }
    // Eight lines of the window: no resolution, no lines.
    if (p.nScanXResolution <= 0 || p.nScanYResolution <= 0) return kIllegalRequest;

    Halvo::tagADJUSTINFO info{};
    info.ulSize = sizeof info;
    info.bDuplex = sides == 2 ? 1 : 0;
    info.lXResolution = p.nScanXResolution;
    info.ScanMode = p.nScanColor == 2 ? 2 : 1;
    if (p.nScanColor != 2) {
        info.FrontLightSorce = lightSource(p.nDropOut[0], p.nSideOption[0]);
        info.BackLightSorce = lightSource(p.nDropOut[1], p.nSideOption[1]);
    }
    if (Halvo::AdjustLightFirst(&info, mSensorMode) != 0) return kFilterFailure;
    const bool tone = WindowTone(p);

    // front black, front white, back black, back white
    std::array<std::unique_ptr<CImg>, kCalibrationImages> made;
    for (auto& image : made) {
        image.reset(new (std::nothrow) CImg);
        if (!image) return kOutOfMemory;
    }
    for (int pass = 0;; ++pass) {
        if (pass == kMaxPasses) return kFilterFailure;
        const SAdjustInfo front = adjustBlock(info.FrontAdjustInfo), back = adjustBlock(info.BackAdjustInfo);
        if (std::uint32_t result = SenseRecovery(ExecSetAdjustData(&front, &back))) return result;

        const bool colour = (pass >= 1 && pass <= 4) || p.nScanColor == 2;
        SScanWindow window{};
        window.wXResolution = static_cast<std::uint16_t>(p.nScanXResolution);
        window.wYResolution = static_cast<std::uint16_t>(p.nScanYResolution);
        window.dwWidth = mMaxWidth;
        window.dwLength = static_cast<std::uint32_t>(9600 / p.nScanYResolution);
        window.bImageComposition = colour ? kComposeColour : kComposeGray;
        window.bBitsPerPixel = 8;
        for (std::uint8_t side = 0; side < sides; ++side) {
            window.bWindowID = side;
            WindowTones(window, p, side, tone);
            if (std::uint32_t result = SenseRecovery(ExecSetWindow(&window))) return result;
        }
        SScanParameter kind2{2, {}}, kind3{3, {}};
        kind2.b[0] = p.bContinuous;
        if (std::uint32_t result = SenseRecovery(ExecSetScanParameter(&kind2, 0))) return result;
        if (std::uint32_t result = SenseRecovery(ExecSetScanParameter(&kind3, 0))) return result;
        for (unsigned short side = 0; side < 2; ++side) {
            SScanParameter kind6{6, {}};
            if (!colour) {
                kind6.b[0] = static_cast<std::uint8_t>(p.nSideOption[side]);
                kind6.b[1] = static_cast<std::uint8_t>(p.nDropOut[side]);
            }
            kind6.b[2] = kind6.b[3] = kToneLater;
            if (std::uint32_t result = SenseRecovery(ExecSetScanParameter(&kind6, side))) return result;
        }
        if (std::uint32_t result = SenseRecovery(ExecScan(static_cast<unsigned>(sides), info.ScanInfo))) return result;

        const std::int64_t width = std::int64_t{p.nScanXResolution} * mMaxWidth / 1200 * sides;
        const std::int64_t samples = colour ? 3 : 1;
        CImg scan;
        if (width <= 0) return kOutOfMemory;
        if (!scan.createImg(width, kLines, width * samples, 8, samples, Kez::PIXEL_ORDER, p.nScanXResolution,
                            p.nScanYResolution))
            return kBadArgument;
        const std::uint64_t wanted = static_cast<std::uint64_t>(width * samples * kLines);
        if (wanted > 0xFFFFFF) return kIllegalRequest;  // more than one READ can carry
        unsigned int length = static_cast<unsigned int>(wanted);
        if (std::uint32_t result =
                SenseRecovery(ExecRead(&length, static_cast<unsigned char*>(scan.info().lpImage), kImageData)))
            return result;
        // Short lines would leave part of a reference unset.
        if (length != wanted) return kUnknownDeviceError;
        if (std::uint32_t result = SenseRecovery(ExecObjectPosition(0))) return result;

        if (info.bDone != 0) {
            if (Halvo::AdjustLightLast(*made[1], *made[3], scan, &info) != 0) return kFilterFailure;
            break;
        }
        if (Halvo::AdjustLightNext(scan, &info) != 0) return kFilterFailure;
    }

    if (Halvo::AdjustLightFix(*made[1], *made[0], nullptr, Kez::Morvi::SIDE_FRONT, nullptr, 0) != 0)
        return kFilterFailure;
    if (info.bDuplex != 0 &&
        Halvo::AdjustLightFix(*made[3], *made[2], nullptr, Kez::Morvi::SIDE_BACK, nullptr, 0) != 0)
        return kFilterFailure;
    mCalibration = std::move(made);
    put(key, kKeyTime, secondsNow());
    std::memcpy(mCalibrationKey, key, sizeof key);
    return 0;
}

bool COrvaQZ::Calibrated() const {
    for (const auto& image : mCalibration)
        if (!image) return false;
    return true;
}

// The capability and unit functions the settings window calls.
//
// The window never touches a capability object: it reads and writes the
// current value of a capability by id through these functions, converts
// between pixels, inches and centimetres through TW_FIX32, and builds tone
// curves. An id the pool does not hold reads as 0 and ignores writes. None of
// them runs a capability's negotiation rules: the window applies the rules
// that tie settings together itself.
//
// Float-to-integer steps truncate toward zero as a cast would, but a NaN gives
// 0 and a value beyond 32 bits saturates, so a corrupt value (a damaged
// preference file's gamma) gives a defined answer.
#pragma once

#include <cstdint>

#include "Halvo/Core/Base/CapPool.h"
#include "Halvo/Core/Base/Twain.h"

// A model paper's side as a frame takes it: the paper list holds metric
// papers at their exact size in 1/1200 inch (A4 is 9921.26 wide), which
// the panels show in millimetres; the scanner's frames count whole units,
// the nearest one, so the pages keep their pixel sizes.
inline float PaperFrameUnits(double side) {
    return side > 0 && side < 1e9 ? static_cast<float>(static_cast<std::int64_t>(side + 0.5)) : 0.0f;
}

// The length byte that marks a name capability as the full-automatic
// setting rather than a name.
inline constexpr std::uint8_t kNameMarker = 255;

extern "C" {

std::uint32_t GetCapUIntValue(CCapPool* pool, TW_UINT16 id);
bool SetCapUIntValue(CCapPool* pool, TW_UINT16 id, std::uint32_t value);
std::int32_t GetCapSIntValue(CCapPool* pool, TW_UINT16 id);
bool SetCapSIntValue(CCapPool* pool, TW_UINT16 id, std::int32_t value);
float GetCapFloatValue(CCapPool* pool, TW_UINT16 id);
bool SetCapFloatValue(CCapPool* pool, TW_UINT16 id, float value);
// The step of a range; other containers give their current value.
float GetCapStepSize(CCapPool* pool, TW_UINT16 id);
// Copies the whole current string item (length byte, characters, the item's
// full size: up to 256 bytes) into `buffer`; other types leave it untouched.
void* GetCapStrValue(CCapPool* pool, TW_UINT16 id, void* buffer);
// Sets the current string item from a whole length-byte item; false for
// other types or a length beyond the item other than kNameMarker.
bool SetCapStrValue(CCapPool* pool, TW_UINT16 id, const void* buffer);
void ResetCapValue(CCapPool* pool, TW_UINT16 id);
// The window and the source share the platform's value type across this
// C-linkage export, which clang would flag.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
CapData FlatteningCaps(CCapPool* pool, int* version);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
void UnflatteningCaps(CCapPool* pool, const CapData& data, int version);

TW_FIX32 PixelToInch(std::uint32_t pixels, std::uint32_t dpi);
TW_FIX32 PixelToCm(std::uint32_t pixels, std::uint32_t dpi);
std::int64_t InchToPixel(TW_FIX32 inches, std::uint32_t dpi);
std::int64_t CmToPixel(TW_FIX32 centimetres, std::uint32_t dpi);

// TWAIN's conversion: (int32)(value * 65536.0 + 0.5) in double, Whole the
// high and Frac the low 16 bits.
TW_FIX32 FloatToFix32(float value);
// Whole + Frac / 65536.
float Fix32ToFloat(TW_FIX32 value);

// table[i] = (int)(powf(i / 255, 1 / gamma) * 255), held to 0 ... 255.
void MakeGammaTable(std::uint8_t* table, float gamma);
// table[i] = i.
void MakeLinearTable(std::uint8_t* table);

}  // extern "C"

/*
 * Gives C-linkage access to capability values by id, with unit conversion and tone tables beside
 * it. The numeric accessors go through the Read and Write templates, which look the capability up
 * afresh on each call and turn a null pool or unknown id into 0 or false. The string accessors add
 * a type check, since their callers pass bare buffers.
 */
#include "Halvo/Core/Base/CapHelpers.h"

#include <math.h>
#include <cstring>

#include "Halvo/Core/Base/FloatSteps.h"

namespace {

CCapability* Find(CCapPool* pool, TW_UINT16 id) { return pool ? pool->GetCapability(id) : nullptr; }

// A failed read returns a fresh T{} rather than `value`, so nothing ReadValue may have left there
// gets out.
template <class T> T Read(CCapPool* pool, TW_UINT16 id, ECapProperty property = kCapCurrent) {
    T value{};
    if (CCapability* c = Find(pool, id); !c || !c->ReadValue(value, property)) return T{};
    return value;
}

template <class T> bool Write(CCapPool* pool, TW_UINT16 id, T value) {
    CCapability* c = Find(pool, id);
    return c && c->WriteValue(value, kCapCurrent);
}

// Relies on TWAIN numbering its string types consecutively from TWTY_STR32 to TWTY_STR255.
bool IsStringCapability(const CCapability* c) {
    return c && c->ItemType() >= TWTY_STR32 && c->ItemType() <= TWTY_STR255;
}

}  // namespace

extern "C" {

std::uint32_t GetCapUIntValue(CCapPool* pool, TW_UINT16 id) { return Read<std::uint32_t>(pool, id); }
bool SetCapUIntValue(CCapPool* pool, TW_UINT16 id, std::uint32_t value) { return Write(pool, id, value); }
std::int32_t GetCapSIntValue(CCapPool* pool, TW_UINT16 id) { return Read<std::int32_t>(pool, id); }
bool SetCapSIntValue(CCapPool* pool, TW_UINT16 id, std::int32_t value) { return Write(pool, id, value); }
float GetCapFloatValue(CCapPool* pool, TW_UINT16 id) { return Read<float>(pool, id); }
bool SetCapFloatValue(CCapPool* pool, TW_UINT16 id, float value) { return Write(pool, id, value); }
float GetCapStepSize(CCapPool* pool, TW_UINT16 id) { return Read<float>(pool, id, kCapStep); }

void* GetCapStrValue(CCapPool* pool, TW_UINT16 id, void* buffer) {
    CCapability* c = Find(pool, id);
    if (buffer && IsStringCapability(c)) c->GetValue(buffer, kCapCurrent);
    return buffer;
}

bool SetCapStrValue(CCapPool* pool, TW_UINT16 id, const void* buffer) {
    CCapability* c = Find(pool, id);
    if (!buffer || !IsStringCapability(c)) return false;
    // A length beyond the item is refused, but for the marker length 255
    // (the full-automatic setting's name): readers of names never go past
    // their item whatever the length byte says.
    const std::uint8_t length = *static_cast<const std::uint8_t*>(buffer);
    // For a 34-byte item, lengths 0 to 33 pass and 34 to 254 are refused; a 256-byte item takes
    // every length.
    if (length >= CCapability::GetItemSize(c->ItemType()) && length != kNameMarker) return false;
    return c->SetValue(buffer, kCapCurrent);
}

void ResetCapValue(CCapPool* pool, TW_UINT16 id) {
    if (CCapability* c = Find(pool, id)) c->Reset();
}

CapData FlatteningCaps(CCapPool* pool, int* version) { return pool ? pool->Flatten(version) : CapData(); }

void UnflatteningCaps(CCapPool* pool, const CapData& data, int version) {
    if (pool) pool->Unflatten(data, version);
}

TW_FIX32 FloatToFix32(float value) {
    // Adding 0.5 before truncation rounds positive values to the nearest 1/65536. 1.5 gives 98304,
    // which is 0x18000: Whole 1, Frac 0x8000.
    const std::int32_t v = FloatSteps::ToInt32(static_cast<double>(value) * 65536.0 + 0.5);
    TW_FIX32 fix;
    fix.Whole = static_cast<TW_INT16>(v >> 16);
    fix.Frac = static_cast<TW_UINT16>(v & 0xFFFF);
    return fix;
}

float Fix32ToFloat(TW_FIX32 value) {
    return static_cast<float>(value.Whole) + static_cast<float>(value.Frac) / 65536.0f;
}

TW_FIX32 PixelToInch(std::uint32_t pixels, std::uint32_t dpi) {
    // A dpi of 0 does not trap, as the division is in float: 0 pixels make a NaN and others an
    // infinity, which FloatToFix32 turns into 0 and the largest value.
    return FloatToFix32(static_cast<float>(pixels) / static_cast<float>(dpi));
}

TW_FIX32 PixelToCm(std::uint32_t pixels, std::uint32_t dpi) {
    const float inches = static_cast<float>(pixels) / static_cast<float>(dpi);
    return FloatToFix32(static_cast<float>(inches * 2.54));
}

std::int64_t InchToPixel(TW_FIX32 inches, std::uint32_t dpi) {
    // A plain cast is enough: a TW_FIX32 stays below 32768, so the product with any 32-bit dpi
    // fits 64 bits.
    return static_cast<std::int64_t>(static_cast<float>(dpi) * Fix32ToFloat(inches));
}

std::int64_t CmToPixel(TW_FIX32 centimetres, std::uint32_t dpi) {
    // The result is truncated, not rounded: 2.54 cm is held as 166461/65536, slightly less, and
    // gives 299 pixels at 300 dpi.
    const float pixels = static_cast<float>(static_cast<double>(static_cast<float>(dpi)) *
                                            (static_cast<double>(Fix32ToFloat(centimetres)) / 2.54));
    return static_cast<std::int64_t>(pixels);
}

void MakeGammaTable(std::uint8_t* table, float gamma) {
    for (int i = 0; i < 256; ++i) {
        // A gamma above 1 lifts the middle tones: with gamma 2, entry 64 becomes 127. The ends
        // stay at 0 and 255 for any positive finite gamma.
        const float v = powf(static_cast<float>(i) / 255.0f, 1.0f / gamma) * 255.0f;
        table[i] = static_cast<std::uint8_t>(FloatSteps::TruncSaturate(v, 0, 255));
    }
}

void MakeLinearTable(std::uint8_t* table) {
    for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
}

}  // extern "C"

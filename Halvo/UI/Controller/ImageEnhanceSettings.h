// How the image palette's controls stand for capabilities, and when each of
// them may be used. The controls keep no value of their own: these
// functions are the whole translation, shared by the window and its tests.
//
// On/off controls show 0 for on and 1 for off (the logical negation of the
// capability). The colour popups hold the four side options first, then
// the drop-out colours from 1 on. The black-and-white clean-up filter is a
// two-bit mask, bit 0 for the first switch and bit 1 for the second.
#pragma once

#include <cstdint>
#include <utility>

class CCapPool;

namespace HalvoUI::ImageEnhance {

// Control tags of the image palette (607 is in the advanced view, 330 in
// the current view of either mode).
inline constexpr int kEdgeEmphasisTag = 302;
inline constexpr int kRotationTag = 311;
inline constexpr int kInverseTag = 320;
inline constexpr int kTextOrientationTag = 330;
inline constexpr int kBleedThroughTag = 340;
inline constexpr int kBleedThroughLevelTag = 341;
inline constexpr int kColorSaturationTag = 350;
inline constexpr int kRemoveShadowTag = 351;
inline constexpr int kFrontColorTag = 362;
inline constexpr int kBackColorTag = 364;
inline constexpr int kEPubFilterTag = 370;
inline constexpr int kBinIPFirstTag = 371;
inline constexpr int kBinIPSecondTag = 372;
inline constexpr int kPhotoModeTag = 380;
inline constexpr int kPreviewFollowerTag = 607;

// On/off: the control's value for a capability and back.
constexpr int ShownSwitch(std::int32_t capability) { return capability == 0 ? 1 : 0; }
constexpr std::int32_t SwitchValue(int shown) { return shown == 0 ? 1 : 0; }

// Rotation popup index: the capability (1 none ... 4 270 degrees) minus one.
constexpr int ShownRotation(std::int32_t rotation) { return rotation - 1; }
constexpr std::int32_t RotationValue(int index) { return index + 1; }

// The colour popup's index for a side option and drop-out colour, and the
// pair (side option, drop-out colour) an index writes.
constexpr int ShownColor(std::int32_t sideOption, std::int32_t dropOutColor) {
    return dropOutColor != 0 ? dropOutColor + 3 : sideOption;
}
constexpr std::pair<std::int32_t, std::int32_t> ColorValues(int index) {
    return index < 4 ? std::pair<std::int32_t, std::int32_t>{index, 0}
                     : std::pair<std::int32_t, std::int32_t>{0, index - 3};
}
// Reads and writes the front pair, or the back pair with `back` set.
int ShownColor(CCapPool* pool, bool back);
void ChooseColor(CCapPool* pool, bool back, int index);

// The two clean-up switches (0 for on) for the capability; a value outside
// the mask's range shows both off. Written back: (0, 1) -> 1, (1, 0) -> 2,
// (0, 0) -> 3, any other pair -> 0.
constexpr std::pair<int, int> ShownBinIPFilter(std::int32_t mask) {
    if (mask < 0 || mask > 3) mask = 0;
    return {(mask & 1) ? 0 : 1, (mask & 2) ? 0 : 1};
}
constexpr std::int32_t BinIPFilterValue(int first, int second) {
    if (first == 0 && second == 1) return 1;
    if (first == 1 && second == 0) return 2;
    if (first == 0 && second == 0) return 3;
    return 0;
}

// What the enabling depends on.
struct Conditions {
    bool previewImage = false;    // a preview image is shown
    int pixelType = 0;            // 0 black and white, 1 gray, 2 colour
    bool pramix = false;          // the Pramix capability (counts for black and white only)
    bool autoColor = false;       // automatic colour detection
    int autoColorType = 0;        // the detection's type
    bool errorDiffusion = false;  // the halftone is "Error Diffusion"
    bool gammaMethodZero = false;
    bool textOrientation = false;
    bool bleedThrough = false;
};
Conditions ReadConditions(CCapPool* pool, bool previewImage);

// The controls in the order they are enabled, 330 first.
inline constexpr int kEnabledTags[] = {kTextOrientationTag, kEdgeEmphasisTag,  kRotationTag,    kInverseTag,
                                       kBleedThroughTag,    kBleedThroughLevelTag, kFrontColorTag, kBackColorTag,
                                       kColorSaturationTag, kRemoveShadowTag,  kPreviewFollowerTag, kEPubFilterTag,
                                       kPhotoModeTag,       kBinIPFirstTag,    kBinIPSecondTag};
// Whether the control `tag` (one of kEnabledTags) is enabled.
bool IsEnabled(const Conditions& c, int tag);

}  // namespace HalvoUI::ImageEnhance

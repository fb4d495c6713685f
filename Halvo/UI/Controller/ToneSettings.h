// How the tone controls stand for capabilities: the slider arithmetic of
// brightness and contrast, the values a damaged preference file may leave
// and how they are shown, the stored gamma sets of the preference file, and
// the filter dictionary the preview is filtered with. The controls keep no
// value of their own: these functions are the whole translation, shared by
// the window and its tests.
//
// Sliders: a range of -1000..1000 in steps s (brightness 2000/254, contrast
// 2000/6, both read as 32-bit floats) is shown as positions 1, 2, ...:
//   position = trunc((v + 1000.0) / s + 1.5)        in double precision
//   value    = trunc((n - 1) x s + (-1000.0))       in single precision
// so that brightness 128 writes 0 and every position survives the round
// trip. A value that is not a number shows the default (0); one beyond the
// range shows the nearest end.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Value.h"

namespace HalvoUI::Tone {

// Control tags.
inline constexpr int kBrightnessSliderTag = 202;
inline constexpr int kBrightnessArrowsTag = 203;
inline constexpr int kBrightnessTextTag = 204;
inline constexpr int kContrastSliderTag = 212;
inline constexpr int kContrastArrowsTag = 213;
inline constexpr int kContrastTextTag = 214;
inline constexpr int kBackBrightnessOnTag = 220;
inline constexpr int kBackBrightnessSliderTag = 223;
inline constexpr int kBackBrightnessTextTag = 225;
inline constexpr int kBackContrastOnTag = 230;
inline constexpr int kBackContrastSliderTag = 233;
inline constexpr int kBackContrastTextTag = 235;
inline constexpr int kGammaSetTag = 240;
inline constexpr int kGammaSliderTag = 244;
inline constexpr int kGammaTextTag = 245;
inline constexpr int kChannelTag = 246;
inline constexpr int kInputMethodTag = 247;
inline constexpr int kInputBarTag = 248;
inline constexpr int kOutputBarTag = 249;
inline constexpr int kGammaNameFieldTag = 920;
inline constexpr int kGammaAddTag = 921;
inline constexpr int kGammaRemoveTag = 922;
inline constexpr int kGammaTableTag = 923;
inline constexpr int kGammaOKTag = 1;

// Items of the gamma set popup.
inline constexpr int kGammaNormalItem = 0;
inline constexpr int kGammaCustomItem = 1;
inline constexpr int kGammaStoredItem = 2;
inline constexpr int kGammaAddRemoveItem = -1;

inline constexpr int kBrightnessPositions = 255;
inline constexpr int kContrastPositions = 7;
inline constexpr int kPramixPositions = 255;
inline constexpr float kDefaultGamma = 1.0f;
inline constexpr float kMinGamma = 0.2f;
inline constexpr float kMaxGamma = 5.0f;

inline constexpr std::size_t kMaxGammaSets = 50;
inline constexpr std::size_t kMaxGammaNameUnits = 32;
inline constexpr int kReservedGammaName = 1000;
inline constexpr const char* kUserGammaDatasKey = "UserGammaDatas";

// The position a value shows (range -1000..1000, step `step`); `positions`
// is the slider's last position.
int SliderPosition(float value, float step, int positions);
// The value position `n` writes.
float SliderValue(int position, float step);
// A Pramix brightness or contrast shown on its slider of 1..`positions`.
int PramixPosition(float value, int positions);
// A gamma as shown and drawn: NaN the default, else held to [0.2, 5.0].
float ShownGamma(float gamma);

// One stored gamma set; the channels are the gamma view's (0..3 front gray,
// red, green, blue; 4..7 back).
struct GammaSet {
    std::string name;  // cut to kMaxGammaNameUnits
    std::uint32_t curveMask = 0;
    std::array<std::array<std::uint8_t, 256>, 8> curves{};
    std::array<float, 8> gammas{};
};
// The set a file value stands for; nothing when it is not a dictionary
// with a non-empty name, a "GammaMethod" number, eight curves of exactly
// 256 bytes and eight gammas that are positive finite numbers.
std::optional<GammaSet> ReadGammaSet(const Kez::Platform::Value& value);
Kez::Platform::Value GammaSetValue(const GammaSet& set);
// The name a file value carries (empty when none), as the panel lists it.
std::string GammaSetName(const Kez::Platform::Value& value);

// The keys of the sets' curves and gammas by channel.
extern const char* const kCurveKeys[8];
extern const char* const kGammaKeys[8];

// What the filter dictionary is made of: the controls as they read (-1 for
// a control that does not exist).
struct FilterInputs {
    bool simple = false;
    bool gammaNormal = true;                // popup 240 on its first item
    int colorMode = -1;                     // the selected tag of colour mode popup 100
    int brightness = 0, contrast = 0;       // positions of 202 and 212
    int ePubFilter = -1;                    // 370
    int binIPFirst = -1, binIPSecond = -1;  // 371, 372
    int photoMode = -1;                     // 380
    int inverse = -1;                       // 320
    int edgeEmphasis = -1;                  // 302
    int rotation = -1;                      // 311
    int colorSaturation = -1;               // 350
    int textDirection = -1;                 // 330
    int resolutionTag = 0;                  // the selected tag of 103
    // Channels 0..3 the channel popup holds, with the input method each
    // item carries; a channel not held is -1.
    std::array<int, 4> channelMethod{-1, -1, -1, -1};
    // The gamma view's table of a channel for a method.
    std::function<std::array<std::uint8_t, 256>(int channel, int method)> table;
};
Kez::Platform::DictionaryRef FilterParam(const FilterInputs& in);

}  // namespace HalvoUI::Tone

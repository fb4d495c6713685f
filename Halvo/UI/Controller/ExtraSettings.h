// How the preference palette, the double-feed controls and sheet and the
// maintenance panel stand for capabilities and scanner values. The
// controls keep nothing of their own: these functions are the whole
// translation, shared by the window and its tests.
//
// Lengths the scanner keeps (its maximum scan length) are in micrometres;
// the sheet's excluded length is in whole millimetres; the page height the
// data source keeps is in 1/1200 inch.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace HalvoUI::Extra {

// Preference palette.
inline constexpr int kContinueModeTag = 400;
inline constexpr int kTrimmingTag = 401;
inline constexpr int kManualFeedTag = 420;
inline constexpr int kManualFeedWaitTag = 422;
inline constexpr int kManualFeedWaitText = 423;
inline constexpr int kUnitTag = 187;
inline constexpr int kMarginTag = 188;
inline constexpr int kRotateFeedingTag = 190;
inline constexpr int kSkewDetectTag = 192;
inline constexpr int kThinPaperTag = 193;
inline constexpr int kNonSeparationTag = 194;
// Double feed: the check box of both views, the advanced view's method
// popup and the two controls beside them that follow the preview only.
inline constexpr int kDoubleFeedTag = 411;
inline constexpr int kDoubleFeedMethodTag = 412;
inline constexpr int kPreviewFollowerTags[] = {605, 606};
// The setting sheet.
inline constexpr int kExcludeTag = 1000;
inline constexpr int kExcludeStartTag = 1001;
inline constexpr int kExcludeStartCaption = 1002;
inline constexpr int kExcludeEndTag = 1003;
inline constexpr int kExcludeEndCaption = 1004;
// Information panel.
inline constexpr int kInfoNameTag = 450;
inline constexpr int kInfoSourceVersionTag = 451;
// Maintenance panel.
inline constexpr int kRollerCountTag = 460;
inline constexpr int kPadCountTag = 461;
inline constexpr int kCautionIconTag = 462;
inline constexpr int kResetRollerTag = 464;
inline constexpr int kResetPadTag = 465;
inline constexpr int kLongDocumentTag = 466;
inline constexpr int kScalingTextTag = 467;
inline constexpr int kScalingTag = 468;

// Manual feed popup index for the capability, and the capability an index
// writes: 2 <-> 1, 3 <-> 2, anything else <-> 0.
constexpr int ShownManualFeed(std::int32_t value) { return value == 2 ? 1 : value == 3 ? 2 : 0; }
constexpr std::int32_t ManualFeedValue(int index) { return index == 1 ? 2 : index == 2 ? 3 : 0; }
// The waiting time applies to index 2 only.
inline constexpr int kManualFeedWaitingIndex = 2;

// Double-feed method popup: item tags (1 ultrasonic, 2 length, 3 both,
// 4 the separator, 5 the setting sheet); bit 0 of a tag is ultrasonic
// detection, bit 1 detection by length.
inline constexpr int kMethodUltrasonic = 1, kMethodLength = 2, kMethodBoth = 3, kMethodSeparator = 4,
                     kMethodSetting = 5;
constexpr int MethodTag(std::int32_t ultrasonic, std::int32_t length) { return ultrasonic + 2 * length; }
struct Detection {
    std::int32_t ultrasonic, length;
};
constexpr Detection DetectionOfTag(int tag) { return {tag & 1, (tag >> 1) & 1}; }

// The largest millimetre the sheet takes for a maximum scan length in
// micrometres: roundf(length / 1000) - 1 in single precision. No answer
// (0) would give -1: the sheet then takes 0.
inline int LargestExcludedLength(std::uint32_t maxScanLength) {
    const float m = std::roundf(static_cast<float>(maxScanLength) / 1000.0f) - 1.0f;
    return m < 0 ? 0 : static_cast<int>(m);
}
// Characters the sheet's fields take: four above 2999999, else three.
constexpr int ExcludedLengthDigits(std::uint32_t maxScanLength) { return maxScanLength > 2999999 ? 4 : 3; }
// The ten ASCII and the ten Arabic-Indic digits.
inline constexpr const char* kDigits = "0123456789\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669";

// A typed whole number (ASCII or Arabic-Indic digits, an optional sign,
// blanks around); nothing when it does not parse or does not fit an int.
std::optional<int> ParseTypedInteger(const std::string& text);

// The sheet's two fields after a typed value: `start` and `end` are the
// values last accepted, `typed` the new one (already held to M).
struct Excluded {
    int start, end;
};
constexpr Excluded TypeStart(Excluded kept, int typed) { return {typed, kept.end < typed ? typed : kept.end}; }
constexpr Excluded TypeEnd(Excluded kept, int typed) { return {kept.start, typed < kept.start ? kept.start : typed}; }

// Long-document rows and the maximum scan length each stands for.
inline constexpr std::uint32_t kRowLengths[] = {355600, 1000000, 3000000};
constexpr int RowOfLength(double length) { return length < 1000000 ? 0 : length < 3000000 ? 1 : 2; }
// The page height in 1/1200 inch for a length in micrometres: length x 6 / 127
// in unsigned integers.
constexpr std::uint32_t PhysicalHeightOf(std::uint32_t length) { return length * 6u / 127u; }

// Vertical scaling: the control's value in tenths of a percent for the
// scanner's factor, and back. The factor is taken to the nearest
// thousandth: adding 0.001 and truncating would show 0.99 as -0.9 % and
// 1.01 as 1.1 %, since neither is exact in binary. The control runs from
// -999 to 999, so the factor written stays inside (0, 2).
inline constexpr int kScalingMin = -999, kScalingMax = 999;
inline long long ScalingThousandths(double factor) {
    if (!(factor > -1000.0 && factor < 1000.0)) return 1000;  // no usable answer: unscaled
    return std::llround(factor * 1000.0);
}
inline int ScalingControlValue(double factor) {
    const long long c = ScalingThousandths(factor) - 1000;
    return c < kScalingMin ? kScalingMin : c > kScalingMax ? kScalingMax : static_cast<int>(c);
}
constexpr double ScalingFactor(int value) { return (value + 1000) / 1000.0; }
// Whether the factor stored and the control's value differ.
inline bool ScalingChanged(double stored, int value) { return ScalingThousandths(stored) != value + 1000LL; }
// The control's value for a typed percentage (tenths, truncated and held to
// the range); nothing when the text does not parse.
std::optional<int> ScalingOfTypedPercent(const std::string& text);
// The percentage text of a control value ("%.01f" of value / 10).
std::string ScalingText(int value);

// A localised format's first "%d" replaced by `value`.
std::string FormatWithInt(const std::string& format, long long value);

}  // namespace HalvoUI::Extra

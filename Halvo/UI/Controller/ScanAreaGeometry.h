// The scan area's arithmetic: the area capabilities are kept in the
// coordinates of the unrotated page, the preview's crop in those of the
// page as turned (rotation 1 none, 2 and 4 quarter turns, 3 half turn), all
// in 1/1200 inch. The size fields show lengths in pixels (at the x
// resolution), inches or millimetres; the custom-paper panel's sizes are
// clamped to what the scanner can take.
//
// A zero resolution converts nothing, and a typed length that is not a
// finite non-negative number is refused, so a field keeps its last value.
#pragma once

#include <optional>
#include <string>

#include "Halvo/UI/Model/Geometry.h"

namespace HalvoUI {
class FTextField;
}

namespace HalvoUI::ScanArea {

enum class Unit { Pixels = 0, Inches = 1, Millimetres = 2 };

inline constexpr double kBaseUnitsPerInch = 1200;
inline constexpr double kMinCustomWidth = 2362;   // 50 mm
inline constexpr double kMinCustomHeight = 2546;  // 53.9 mm
inline constexpr int kMinPixels = 64;

// The crop the preview shows for the area; an area reaching outside the
// unrotated page, or empty (no area chosen), becomes the whole page.
Rect AreaToCrop(Rect area, Size base, int rotation);
// The area for the preview's crop; nothing for a rotation outside 1 to 4.
std::optional<Rect> CropToArea(Rect crop, Size base, int rotation);

// The text of a length in a size field.
std::string SizeText(double length, Unit unit, int xResolution);
// The characters a length field takes in `unit`: pixels ASCII and
// Arabic-Indic digits, 5 of them; inches also ".", "," and U+066B, 5;
// millimetres the same, 7.
void SetFieldBehavior(FTextField& field, Unit unit);
// A length typed in `unit`, in 1/1200 inch; nothing at a zero resolution.
std::optional<double> ToBaseUnits(double value, Unit unit, int xResolution);
// A typed length: ASCII or Arabic-Indic digits, "." "," or U+066B as the
// decimal mark; nothing for text that is not a finite number of zero or more.
std::optional<double> ParseLength(const std::string& text);

// A custom paper's size: at most the physical size, at least the smallest
// paper (the lower bound wins).
double ClampCustomWidth(double width, double physicalWidth);
double ClampCustomHeight(double height, double physicalHeight);

// Custom papers from the preference file: a name is cut to the 32 UTF-16
// units the name capability holds (never inside a surrogate pair). Which
// entries are papers, the data source's paper reader says
// (Halvo/Core/Base/PaperSizes.h).
inline constexpr std::size_t kMaxPaperNameUnits = 32;
std::u16string CutPaperName(std::u16string name);

}  // namespace HalvoUI::ScanArea

// Layout utilities of the settings window: mirroring a finished layout for
// right-to-left languages, listing a view's descendants in reading order,
// and the input method's marked text.
//
// Mirroring (layoutLeftToRight, nothing in a left-to-right layout) walks
// deepSubviewsAtView of the view: segmented controls stay as they are;
// every other view but an FSlider (which mirrors its values itself) takes
// the right-to-left direction, every one the mirrored image position and
// alignment; a matrix's cells and a table's column cells change alike and
// a table's columns are reversed; a vertical split view's panes are
// reversed; a vertical slider's tick marks change sides; and each view is
// moved to x = superview width - (x + width), a right-only flexible margin
// becoming a left-only one and back.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "Halvo/UI/Model/Views.h"

namespace HalvoUI {

class QZUIUtility {
public:
    static bool isLTR_LayoutDirection();
    static void changeUserInterfaceLayoutDirection(UIObject& object);
    static void changeImagePosition(UIObject& object);
    static void changeAlignment(UIObject& object);
    static void layoutLeftToRightOfExceptionCell(Cell& cell);
    static void layoutLeftToRight(View& view);
    // The same, skipping the views in `mirrored` and adding those it
    // mirrors, so that views reached from several roots turn once.
    static void layoutLeftToRight(View& view, std::set<const View*>* mirrored);
    // The view, then the lists of its child views in SortViewFunc order.
    static std::vector<std::shared_ptr<View>> deepSubviewsAtView(const std::shared_ptr<View>& view);
    static bool hasMarkedText();
    static void unmarkText();
};

}  // namespace HalvoUI

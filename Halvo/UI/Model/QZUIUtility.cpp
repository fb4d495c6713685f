/*
 * Turns a finished left-to-right layout into its mirror image in place, and passes questions about
 * layout direction and marked text to the shared Environment. The walk lists the views once, then
 * changes each view's direction, picture side and alignment through small helpers that find the
 * cell behind a control, and last its margins and frame. Setting the direction can be repeated
 * without effect, but the other steps are mostly swaps, so a second pass over the same views would
 * undo much of the first. Callers with overlapping roots therefore share one set of views already
 * turned.
 */
#include "Halvo/UI/Model/QZUIUtility.h"

#include <algorithm>

#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/Sliders.h"

namespace HalvoUI {

namespace {

// The cell that holds a control's image position and alignment.
Cell* CellOf(UIObject& object) {
    // A cell stands for itself and a control for its cell. Other objects, and a control without a
    // cell, give null, which the callers take as nothing to change.
    if (auto* cell = dynamic_cast<Cell*>(&object)) return cell;
    if (auto* control = dynamic_cast<Control*>(&object)) return control->cell().get();
    return nullptr;
}

}  // namespace

bool QZUIUtility::isLTR_LayoutDirection() {
    return Environment::shared().layoutDirection() == LayoutDirection::LeftToRight;
}

void QZUIUtility::changeUserInterfaceLayoutDirection(UIObject& object) {
    // A view that takes a direction itself gets it; otherwise the direction goes to its cell, if
    // there is one. The value is fixed, so a second call sets the same again.
    if (auto* view = dynamic_cast<View*>(&object); view && view->takesLayoutDirection()) {
        view->setLayoutDirection(LayoutDirection::RightToLeft);
    } else if (Cell* cell = CellOf(object)) {
        cell->setLayoutDirection(LayoutDirection::RightToLeft);
    }
}

void QZUIUtility::changeImagePosition(UIObject& object) {
    Cell* cell = CellOf(object);
    if (!cell || !cell->takesImagePosition()) return;
    // A picture above, below, over or instead of the title has no side to
    // change: it stays (made "right", a scan button's picture above its
    // title went beside it and "Scan and Save" lost its start).
    switch (cell->imagePosition()) {
    case ImagePosition::Right: cell->setImagePosition(ImagePosition::Left); break;
    case ImagePosition::Above:
    case ImagePosition::Below:
    case ImagePosition::Overlaps:
    case ImagePosition::ImageOnly: break;
    // Left lands here too, so Left and Right change places and a second call restores either.
    default: cell->setImagePosition(ImagePosition::Right); break;
    }
}

void QZUIUtility::changeAlignment(UIObject& object) {
    Cell* cell = CellOf(object);
    if (!cell) return;
    switch (cell->alignment()) {
    case TextAlignment::Right: cell->setAlignment(TextAlignment::Left); break;
    case TextAlignment::Center: break;
    // Left goes to Right, and so does every value not named above. Such a value is not restored by
    // a second call, which turns Right into Left.
    default: cell->setAlignment(TextAlignment::Right); break;
    }
}

void QZUIUtility::layoutLeftToRightOfExceptionCell(Cell& cell) {
    changeUserInterfaceLayoutDirection(cell);
    changeImagePosition(cell);
    changeAlignment(cell);
}

void QZUIUtility::layoutLeftToRight(View& root) { layoutLeftToRight(root, nullptr); }

void QZUIUtility::layoutLeftToRight(View& root, std::set<const View*>* mirrored) {
    if (isLTR_LayoutDirection()) return;
    // shared_from_this needs the root to be owned by a shared_ptr. The list is built before the
    // first change and holds its views, so reordering panes below does not disturb the walk. It
    // starts with the root, which is thus mirrored in its own superview too.
    for (const std::shared_ptr<View>& view : deepSubviewsAtView(std::static_pointer_cast<View>(root.shared_from_this()))) {
        // insert yields false for a view already in the set. The set keeps bare pointers, so it
        // must not outlive its views: a new view at a reused address would be skipped.
        if (mirrored && !mirrored->insert(view.get()).second) continue;
        if (dynamic_cast<SegmentedControl*>(view.get())) continue;
        if (!dynamic_cast<FSlider*>(view.get())) changeUserInterfaceLayoutDirection(*view);
        changeImagePosition(*view);
        changeAlignment(*view);

        if (auto* matrix = dynamic_cast<Matrix*>(view.get())) {
            for (const auto& cell : matrix->cells()) layoutLeftToRightOfExceptionCell(*cell);
        }
        if (auto* table = dynamic_cast<TableView*>(view.get())) {
            for (const auto& column : table->columns()) {
                // A column lacking either cell keeps both settings as they are, but still changes
                // place below.
                if (column->headerCell() && column->dataCell()) {
                    layoutLeftToRightOfExceptionCell(*column->headerCell());
                    layoutLeftToRightOfExceptionCell(*column->dataCell());
                }
            }
            // Each move sends the front column to the last place not yet settled: A B C becomes B
            // C A with n = 2, then C B A with n = 1. The cast to int keeps the size minus one from
            // wrapping in an empty table.
            for (int n = static_cast<int>(table->columns().size()) - 1; n >= 1; --n) table->moveColumn(0, n);
        }
        if (auto* split = dynamic_cast<SplitView*>(view.get()); split && split->isVertical()) {
            std::vector<std::shared_ptr<View>> panes = split->subviews();
            std::reverse(panes.begin(), panes.end());
            split->setSubviews(std::move(panes));
        }
        if (auto* slider = dynamic_cast<Slider*>(view.get()); slider && slider->sliderCell()->isVertical()) {
            const std::shared_ptr<SliderCell> cell = slider->sliderCell();
            if (cell->tickMarkPosition() == TickMarkPosition::Right) {
                cell->setTickMarkPosition(TickMarkPosition::Left);
            } else if (cell->tickMarkPosition() == TickMarkPosition::Left) {
                cell->setTickMarkPosition(TickMarkPosition::Right);
            }
        }
        if (std::shared_ptr<View> super = view->superview()) {
            Rect frame = view->frame();
            // In a superview 200 wide, x = 10 with width 50 becomes 200 - 60 = 140; a second pass
            // would give 10 again. Mirroring keeps widths, so it does not matter whether the
            // superview was turned first.
            frame.x = super->frame().width - (frame.x + frame.width);
            unsigned mask = view->autoresizingMask();
            const unsigned horizontal = mask & (kMinXMargin | kMaxXMargin);
            // With exactly one margin flexible, the exclusive or clears its bit and sets the
            // other. With both flexible, or the width alone, the mask is symmetric already and
            // stays.
            if (horizontal == kMaxXMargin || horizontal == kMinXMargin) {
                mask ^= kMinXMargin | kMaxXMargin;
            } else if ((mask & (kMinXMargin | kWidthSizable | kMaxXMargin)) == 0) {
                // Nothing flexible across keeps the left margin, so the
                // mirror keeps the right one: otherwise a control at the
                // right, once mirrored, stays there when the window
                // narrows and ends up outside it (the settings window's
                // Reset when the preview column closes).
                mask |= kMinXMargin;
            }
            view->setAutoresizingMask(mask);
            view->setFrame(frame);
        }
    }
}

std::vector<std::shared_ptr<View>> QZUIUtility::deepSubviewsAtView(const std::shared_ptr<View>& view) {
    return DeepViewList(view, SortViewFunc, false);
}

bool QZUIUtility::hasMarkedText() { return Environment::shared().hasMarkedText(); }

void QZUIUtility::unmarkText() { Environment::shared().unmarkText(); }

}  // namespace HalvoUI

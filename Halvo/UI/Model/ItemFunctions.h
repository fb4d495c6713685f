// The functions with which every panel of the settings window reads and
// writes its controls by tag. The container is a view (most often a
// window's content view); the control is the container itself or its first
// descendant with the tag, depth first. Without such a control every
// function does nothing, or answers -1 or nothing.
//
// A control with selectable items (pop-up, segmented control, matrix, tab
// view) reads and writes the index of its chosen item: -1 chooses none, an
// index at or past the item count changes nothing. Other controls read and
// write their value.
//
// The sort functions answer -1, 0 or 1. ArrangeView orders by rows from the
// top, a row being views whose tops (measured down from the superview's
// top) differ by at most 8 points, and by x within a row; SortViewFunc
// orders by the frames in the window's content view with no tolerance.
// ArrangeView's rows are not transitive (tops 0, 6 and 12), so SortViews
// sorts by insertion, which reads nothing outside the list whatever the
// comparison answers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Halvo/UI/Model/Views.h"

namespace HalvoUI {

int GetItemIntValue(View* container, int tag);
void SetItemIntValue(View* container, int tag, int value);
int GetMenuItemIntValue(View* container, int tag);
void SetMenuItemIntValue(View* container, int tag, int itemTag);
std::shared_ptr<MenuItem> GetMenuItemWithTag(View* container, int tag, int itemTag);
void SetItemHidden(View* container, int tag, bool hidden);
// An image view with a two-image cell array also shows image 0 when
// enabled and image 1 when disabled.
void SetItemEnabled(View* container, int tag, bool enabled);
void SetItemString(View* container, int tag, const std::string& value);
std::optional<std::string> GetItemString(View* container, int tag);

// The view, then for each child view in ArrangeView order its own list; a
// scroll view contributes its document view's children instead of its own.
std::vector<std::shared_ptr<View>> GetDeepSubViews(const std::shared_ptr<View>& view);

using ViewOrder = std::function<int(const View&, const View&)>;

int ArrangeView(const View& a, const View& b);
int SortViewFunc(const View& a, const View& b);
// Stable insertion sort by a -1/0/1 comparison.
void SortViews(std::vector<std::shared_ptr<View>>& views, const ViewOrder& compare);
// The view, then for each child view in `compare` order its own list; with
// `documentChildren` a scroll view contributes its document view's
// children instead of its own.
std::vector<std::shared_ptr<View>> DeepViewList(const std::shared_ptr<View>& view, const ViewOrder& compare,
                                                bool documentChildren);

}  // namespace HalvoUI

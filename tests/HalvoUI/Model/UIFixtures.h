// Fixtures of the window-model tests: a fresh environment per test (left
// to right, no windows, mouse at the origin) and small builders of views.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "Halvo/UI/Model/Environment.h"
#include "Halvo/UI/Model/Views.h"
#include "Halvo/UI/Model/Window.h"

namespace UITest {

class ModelTest : public ::testing::Test {
protected:
    ModelTest() { HalvoUI::Environment::shared().reset(); }
    ~ModelTest() override { HalvoUI::Environment::shared().reset(); }
};

template <typename T = HalvoUI::View>
std::shared_ptr<T> AddView(const std::shared_ptr<HalvoUI::View>& super, HalvoUI::Rect frame, int tag = 0) {
    std::shared_ptr<T> view;
    if constexpr (std::is_base_of_v<HalvoUI::Control, T>) {
        view = HalvoUI::MakeControl<T>();
    } else {
        view = std::make_shared<T>();
    }
    view->setFrame(frame);
    view->setTag(tag);
    if (super) super->addSubview(view);
    return view;
}

inline std::shared_ptr<HalvoUI::View> Container(double width, double height, bool flipped = false) {
    auto view = std::make_shared<HalvoUI::View>();
    view->setFrame({0, 0, width, height});
    view->setFlipped(flipped);
    return view;
}

}  // namespace UITest

// The gallery: one element of each kind of the window model, in one window,
// shown with Qt. Used by ui_gallery and the toolkit layer's tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Halvo/UI/Model/BundleNib.h"
#include "Halvo/UI/Model/Window.h"

namespace HalvoUI::QtUI {

// The gallery's description (Gallery.json, built in).
const std::string& GalleryDescription();

// Owns what a description made and records the actions it was sent.
class GalleryOwner : public NibOwner {
public:
    struct Action {
        std::string selector;
        int tag = 0;
    };

    void performAction(const std::string& selector, UIObject& sender) override;
    void setOutlet(const std::string& name, const std::shared_ptr<UIObject>& object) override;
    void setTopLevelObjects(std::vector<std::shared_ptr<UIObject>> objects) override { m_objects = std::move(objects); }
    std::shared_ptr<Kez::Platform::Bundle> nibBundle() const override { return nullptr; }

    std::shared_ptr<FWindow> window() const { return m_window; }
    const std::vector<Action>& actions() const { return m_actions; }

private:
    std::vector<std::shared_ptr<UIObject>> m_objects;
    std::shared_ptr<FWindow> m_window;
    std::vector<Action> m_actions;
};

// Loads the gallery with the settings window's class map and visitor, and
// mirrors it when the environment's layout is right to left.
std::shared_ptr<GalleryOwner> LoadGallery();

}  // namespace HalvoUI::QtUI

class QWidget;

namespace HalvoUI::QtUI {

// Waits (up to 5 s) until the top-level widget is on the screen, then
// writes the screen's picture of it as a PNG; false when either fails.
bool GrabToFile(QWidget* top, const std::string& path);
// The same for windows stacked on the screen, the first at the bottom: the
// screen's picture of the rectangle that holds them all.
bool GrabStackToFile(const std::vector<QWidget*>& stack, const std::string& path);

}  // namespace HalvoUI::QtUI

// Fixtures of the controller tests: a data-source bundle holding the
// window's real description and strings (and a few images), a home folder
// of the test's own for the preference file, the virtual clock, and a
// controller made from that bundle, without a toolkit.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DataSourceFixtures.h"
#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Model/Application.h"
#include "Halvo/UI/Model/Environment.h"
#include "Halvo/UI/Model/TextFields.h"
#include "Platform/Clock.h"
#include "Platform/Notifications.h"
#include "Platform/RunLoop.h"

namespace UITest {

inline constexpr const char* kWindowIdentifier = "test.halvo.window";
inline constexpr const char* kWindowBundleVersion = "3.1.4";

// Made once per process; the folder goes when the process ends.
struct WindowBundleFolder {
    WindowBundleFolder() : top(HalvoTest::MakeTempFolder("halvo-window")), root(top + "/Halvo.ds") {
        HalvoTest::WriteBundle(root, kWindowIdentifier, "Halvo");
        // The source's own version, which the information panel shows.
        const auto info = Kez::Platform::PropertyList::write(
            Kez::Platform::Value(Kez::Platform::Dictionary::make({{"CFBundleIdentifier", Kez::Platform::Value(kWindowIdentifier)},
                                                                  {"CFBundleExecutable", Kez::Platform::Value("Halvo")},
                                                                  {"CFBundleVersion", Kez::Platform::Value(kWindowBundleVersion)}})),
            Kez::Platform::PropertyList::Format::Xml);
        std::ofstream(root + "/Contents/Info.plist", std::ios::binary)
            .write(reinterpret_cast<const char*>(info->data()), static_cast<std::streamsize>(info->size()));
        const std::string lproj = root + "/Contents/Resources/en.lproj/";
        std::filesystem::create_directories(lproj);
        for (const char* name : {"OrvaQZUI.json", "Localizable.strings"}) {
            std::filesystem::copy_file(std::string(HALVO_RESOURCES) + "/en.lproj/" + name, lproj + name);
        }
        // Two of the tool images; the rest are missing.
        for (const char* name : {"TPL_Help_N.tiff", "TPL_ZoomIn_N.tiff", "SPL_LineLink_N.tiff"}) {
            std::ofstream(root + "/Contents/Resources/" + name) << "image";
        }
        bundle = Kez::Platform::Bundle::open(root);
    }
    ~WindowBundleFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(top, ignored);
    }
    std::string top, root;
    std::shared_ptr<Kez::Platform::Bundle> bundle;
};

inline WindowBundleFolder& WindowBundle() {
    static WindowBundleFolder folder;
    return folder;
}

inline std::string WindowPreferencePath() { return Kez::Platform::Preferences::pathFor(kWindowIdentifier); }

// A controller on the virtual clock, its posted notifications recorded.
class ControllerTest : public ::testing::Test {
protected:
    ControllerTest() {
        clock = std::make_shared<Kez::Platform::VirtualClock>();
        Kez::Platform::Clock::setShared(clock);
        HalvoUI::Environment::shared().reset();
        HalvoUI::Application::shared().reset();
        Kez::Platform::NotificationCenter::defaultCenter().addObserver(this, "", [this](const auto& n) {
            posted.push_back(n.name);
            if (n.name == "CloseRequestNotification") closeRequestTimes.push_back(clock->now());
        });
    }
    ~ControllerTest() override {
        controller.reset();
        Kez::Platform::NotificationCenter::defaultCenter().removeObserver(this);
        HalvoUI::Application::shared().reset();
        HalvoUI::Environment::shared().reset();
        Kez::Platform::Clock::setShared(nullptr);
    }

    void make() {
        ASSERT_TRUE(WindowBundle().bundle);
        controller = std::make_unique<HalvoUI::QZUIController>(WindowBundle().bundle);
        ASSERT_TRUE(controller->nibLoaded());
        controller->setCallTrace(&calls);
    }
    void setup(bool normalRun, CCapPool* pool = nullptr) {
        make();
        auto params = Kez::Platform::Dictionary::make();
        if (pool) params->set("CapabiltyObject", Kez::Platform::Value(static_cast<const void*>(pool)));
        controller->setupMainUIWithParam(params, normalRun);
    }
    // Turns the main run loop for `seconds` of virtual time.
    void run(double seconds, Kez::Platform::RunLoopMode mode = Kez::Platform::RunLoopMode::Default) {
        Kez::Platform::RunLoop::main().runFor(Kez::Platform::Clock::seconds(seconds), mode);
    }
    int count(const std::string& name) const {
        return static_cast<int>(std::count(posted.begin(), posted.end(), name));
    }
    int calledTimes(const std::string& name) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), name));
    }
    HalvoUI::QZUIController::Outlets& o() { return controller->o; }
    // A text field of the test's own in the scrollable settings, whose
    // action no category takes (the controller only notes it).
    std::shared_ptr<HalvoUI::FTextField> lateField() {
        auto field = HalvoUI::MakeControl<HalvoUI::FTextField>();
        field->setTag(304);
        field->setAction("changeBlankSkipControls:");
        if (auto scan = std::dynamic_pointer_cast<HalvoUI::Control>(o().mAdvImageSettingView->viewWithTag(606))) {
            field->setTarget(scan->target());
        }
        o().mAdvImageSettingView->addSubview(field);
        return field;
    }

    HalvoTest::TempHome home;
    std::shared_ptr<Kez::Platform::VirtualClock> clock;
    std::unique_ptr<HalvoUI::QZUIController> controller;
    std::vector<std::string> calls;
    std::vector<std::string> posted;
    std::vector<Kez::Platform::Clock::TimePoint> closeRequestTimes;
};

}  // namespace UITest

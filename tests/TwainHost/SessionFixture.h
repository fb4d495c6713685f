// The fixture of the tests that open the loadable source through the test
// host: a home, a current folder and a simulated scanner's scenario of the
// test's own, set before the source reads them.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Halvo/Core/Twain.h"
#include "TwainHost/Host.h"
#include "support/ProcessThreads.h"

namespace KezTest {

// Everything a whole batch hands over (a refused batch fails the test).
inline std::vector<Kez::TwainHost::ScannedImage> ScanAll(Kez::TwainHost::Host& host,
                                                         const Kez::TwainHost::ScanSettings& settings) {
    std::vector<Kez::TwainHost::ScannedImage> images;
    std::string error;
    EXPECT_TRUE(host.Scan(settings, [&](const Kez::TwainHost::ScannedImage& image) {
        images.push_back(image);
        return true;
    }, &error)) << error;
    return images;
}

inline const std::string kSessionExecutable = std::string(HALVO_BUNDLE) + "/Contents/Linux/Halvo.ds";

// A home, a current folder and a scenario of the test's own, set before the
// source reads them.
class Session : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "twain-session-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        Scenario("page interleaved\nsheets 3\nprinted 1\n");
        ::setenv("HOME", folder.c_str(), 1);
        threads = threadsOfProcess();
    }
    void TearDown() override {
        host.Unload();
        std::filesystem::current_path(previous);
        ::unsetenv("KEZ_SIM_SCENARIO");
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    void Scenario(const std::string& text) {
        const std::string path = folder + "/scenario";
        std::ofstream(path) << text;
        ::setenv("KEZ_SIM_SCENARIO", path.c_str(), 1);
    }
    void Open() {
        std::string error;
        ASSERT_TRUE(host.OpenSource(kSessionExecutable, nullptr, &error)) << error;
    }
    TW_UINT16 Send(TW_UINT16 dat, TW_UINT16 msg, void* data, TW_UINT32 dg = DG_CONTROL) {
        return host.Send(dg, dat, msg, data);
    }
    // ENABLEDS without the window, the count and duplex set first.
    void EnableHeadless(bool duplex) {
        ASSERT_EQ(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS) << host.Status();
        ASSERT_EQ(host.SetOneValue(CAP_DUPLEXENABLED, TWTY_BOOL, duplex), TWRC_SUCCESS);
        TW_USERINTERFACE ui{0, 0, nullptr};
        ASSERT_EQ(Send(DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS) << host.Status();
    }

    std::string folder;
    std::filesystem::path previous;
    long threads = 0;
    Kez::TwainHost::Host host;
};

}  // namespace KezTest

// The fixture of the tests that open the loadable source through the test
// host: a home, a current folder and a simulated scanner's scenario of the
// test's own, set before the source reads them.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Halvo/Core/Base/Twain.h"
#include "TwainHost/Host.h"
#include "LastingThreads.h"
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

// Reads what the source handed over in a capability's container and frees
// it, as an application does.
struct Answer {
    TW_UINT16 conType = 0;
    std::vector<std::uint8_t> bytes;
};
inline Answer Ask(Kez::TwainHost::Host& host, TW_UINT16 id, TW_UINT16 msg = MSG_GET) {
    TW_CAPABILITY cap{id, 0, nullptr};
    Answer answer;
    EXPECT_EQ(host.Send(DG_CONTROL, DAT_CAPABILITY, msg, &cap), TWRC_SUCCESS) << "capability " << id;
    answer.conType = cap.ConType;
    const std::size_t size = Kez::TwainHost::Host::HandleSize(cap.hContainer);
    const auto* p = static_cast<const std::uint8_t*>(cap.hContainer);
    if (p) answer.bytes.assign(p, p + size);
    Kez::TwainHost::Host::FreeHandle(cap.hContainer);
    return answer;
}

inline std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint16_t v = 0;
    if (at + 2 <= b.size()) std::memcpy(&v, b.data() + at, 2);
    return v;
}
inline std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
}

// How often `what` occurs in `text`.
inline std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

inline double Fix(TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; }
inline double Fix(std::uint32_t bits) {
    TW_FIX32 f;
    std::memcpy(&f, &bits, sizeof f);
    return Fix(f);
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
        threadIds = threadIdsOfProcess();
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

    // The threads started since the test began that are still there, but
    // the window's toolkit's lasting ones (on a desktop a headless session
    // shows its progress window), by identity: what a closed source left.
    std::vector<std::string> ThreadsLeft() const { return LastingThreads::process().leftSince(threadIds); }

    std::string folder;
    std::filesystem::path previous;
    long threads = 0;
    std::set<long> threadIds;
    Kez::TwainHost::Host host;
};

// No display for its scope, whatever DISPLAY the test runs with: a
// session opened meanwhile has the platform's presenter, which shows
// alerts on the error stream, and nobody answers them (on a display the
// source would show them and wait for the user); so do the programs the
// test starts meanwhile.
class WithoutDisplay {
public:
    WithoutDisplay() {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            if (const char* value = std::getenv(name)) m_saved.emplace_back(name, value);
            ::unsetenv(name);
        }
    }
    ~WithoutDisplay() {
        for (const auto& [name, value] : m_saved) ::setenv(name.c_str(), value.c_str(), 1);
    }
    WithoutDisplay(const WithoutDisplay&) = delete;
    WithoutDisplay& operator=(const WithoutDisplay&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> m_saved;
};

// The session of a desktop without a display (WithoutDisplay).
class NoDisplaySession : public Session {
protected:
    void SetUp() override {
        noDisplay.emplace();
        Session::SetUp();
    }
    void TearDown() override {
        Session::TearDown();
        noDisplay.reset();
    }
    std::optional<WithoutDisplay> noDisplay;
};

}  // namespace KezTest

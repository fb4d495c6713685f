// Fixtures of the data-source tests: a home folder of the test's own (the
// preference file lives there), the data source's bundle with its resources
// (made once per process, found by identifier like the real one), a set-up
// source in state open, and the capability triplets as a host calls them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/ClientApp.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Kez/KezPaths.h"
#include "Platform/Bundle.h"
#include "Platform/Preferences.h"
#include "Platform/ProcessInfo.h"
#include "Platform/PropertyList.h"
#include "TwainFixtures.h"

namespace HalvoTest {

inline std::string MakeTempFolder(const char* stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Points the home folder at a new empty folder for the test's lifetime.
class TempHome {
public:
    TempHome() : m_path(MakeTempFolder("halvo-home")) { Kez::KezPaths::setHomeRoot(m_path + "/"); }
    ~TempHome() {
        Kez::KezPaths::setHomeRoot("");
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

private:
    std::string m_path;
};

inline std::string PreferencePath() { return Kez::Platform::Preferences::pathFor(kDataSourceIdentifier); }

inline void WritePreferences(const Kez::Platform::DictionaryRef& dictionary) {
    ASSERT_TRUE(Kez::Platform::Preferences::write(PreferencePath(), dictionary));
}

// Writes a bundle's Contents/: Info.plist with the identifier and the
// executable's name, and a stand-in executable.
inline void WriteBundle(const std::string& root, const std::string& identifier, const std::string& executable) {
    using namespace Kez::Platform;
    const std::string contents = root + "/Contents/";
    std::filesystem::create_directories(contents + "Linux");
    std::filesystem::create_directories(contents + "Resources");
    const auto info = PropertyList::write(Value(Dictionary::make({{"CFBundleIdentifier", Value(identifier)},
                                                                  {"CFBundleExecutable", Value(executable)}})),
                                          PropertyList::Format::Xml);
    std::ofstream(contents + "Info.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(info->data()), static_cast<std::streamsize>(info->size()));
    std::ofstream(contents + "Linux/" + executable) << "stand-in";
}

// The data source's bundle: its identifier, a stand-in executable and the
// real paper list. It lies in the frameworks folder of an application
// bundle, HostApplicationBundle(), which a test may make the main bundle.
// Opened once; the folders go when the process ends.
struct SourceBundleFolders {
    SourceBundleFolders()
        : top(MakeTempFolder("halvo-bundle")), host(top + "/Host.app"),
          root(host + "/Contents/Frameworks/Halvo.ds") {
        WriteBundle(root, kDataSourceIdentifier, "Halvo");
        std::filesystem::copy_file(std::string(HALVO_RESOURCES) + "/QZPaperSize.plist",
                                   root + "/Contents/Resources/QZPaperSize.plist");
        WriteBundle(host, "test.host.application", "Host");
        opened = Kez::Platform::Bundle::open(root) != nullptr;
    }
    ~SourceBundleFolders() {
        std::error_code ignored;
        std::filesystem::remove_all(top, ignored);
    }
    std::string top, host, root;
    bool opened = false;
};

inline SourceBundleFolders& SourceBundle() {
    static SourceBundleFolders folders;
    return folders;
}

inline void EnsureSourceBundle() { ASSERT_TRUE(SourceBundle().opened); }

// The application bundle whose frameworks folder holds the source's bundle.
inline std::shared_ptr<Kez::Platform::Bundle> HostApplicationBundle() {
    return Kez::Platform::Bundle::open(SourceBundle().host);
}

// A Halvo source with its capabilities set up, in state open; inch locale.
class SourceTest : public ::testing::Test {
protected:
    SourceTest() { Kez::Platform::ProcessInfo::setMeasurementUnits("Inches"); }
    ~SourceTest() override {
        Kez::Platform::ProcessInfo::setMeasurementUnits("");
        delete CClientApp::sClientApp;
    }
    void SetUp() override {
        EnsureSourceBundle();
        Rebuild();
    }
    // Sets the capabilities up again (after preferences were written).
    void Rebuild() {
        ASSERT_TRUE(ds.SetupCapabilities());
        ds.mState = CDataSource::kOpen;
    }

    CCapPool* pool() { return ds.mCapPool.get(); }
    std::int32_t SInt(TW_UINT16 id) { return GetCapSIntValue(pool(), id); }
    float Float(TW_UINT16 id) { return GetCapFloatValue(pool(), id); }
    std::vector<std::int32_t> Frame() {
        return {SInt(QZCAP_FRAMELEFT), SInt(QZCAP_FRAMETOP), SInt(QZCAP_FRAMEWIDTH), SInt(QZCAP_FRAMELENGTH)};
    }
    void SetFrameCaps(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
        SetCapSIntValue(pool(), QZCAP_FRAMELEFT, x);
        SetCapSIntValue(pool(), QZCAP_FRAMETOP, y);
        SetCapSIntValue(pool(), QZCAP_FRAMEWIDTH, w);
        SetCapSIntValue(pool(), QZCAP_FRAMELENGTH, h);
    }

    // A capability triplet as the host sends it; the return code.
    TW_UINT16 Triplet(TW_UINT16 msg, TW_CAPABILITY& cap) {
        switch (msg) {
        case MSG_GET: return ds.GetCapability(nullptr, &cap);
        case MSG_GETCURRENT: return ds.GetCurrentCapability(nullptr, &cap);
        case MSG_GETDEFAULT: return ds.GetDefaultCapability(nullptr, &cap);
        case MSG_RESET: return ds.ResetCapability(nullptr, &cap);
        default: return ds.SetCapability(nullptr, &cap);
        }
    }
    TW_UINT16 Set(TW_UINT16 id, TW_UINT16 conType, const HostBlock& container) {
        TW_CAPABILITY cap{id, conType, container.handle()};
        return Triplet(MSG_SET, cap);
    }
    TW_UINT16 SetOne(TW_UINT16 id, TW_UINT16 itemType, std::uint32_t item) {
        return Set(id, TWON_ONEVALUE, OneValue32(itemType, item));
    }
    TW_UINT16 SetFix(TW_UINT16 id, float value) {
        return Set(id, TWON_ONEVALUE, OneValueFix(FloatToFix32(value)));
    }

    // The container a get-like triplet answered, copied by the shape its
    // header declares (a shorter allocation shows under AddressSanitizer),
    // then freed as the host would.
    struct Answer {
        TW_UINT16 rc = TWRC_FAILURE;
        TW_UINT16 conType = 0;
        std::vector<std::uint8_t> bytes;
        TW_UINT16 itemType() const { return At16(bytes, 0); }
        std::uint32_t item() const { return At32(bytes, 2); }
        float fix(std::size_t at = 2) const {
            TW_FIX32 f;
            std::memcpy(&f, bytes.data() + at, 4);
            (void)bytes.at(at + 3);
            return Fix32ToFloat(f);
        }
        // The current item of an enumeration, as 32 bits.
        std::uint32_t current() const {
            const std::size_t size = CCapability::GetItemSize(itemType());
            const std::size_t at = 14 + At32(bytes, 6) * size;
            return size == 2 ? At16(bytes, at) : At32(bytes, at);
        }
    };
    Answer Get(TW_UINT16 msg, TW_UINT16 id) {
        TW_CAPABILITY cap{id, 0, nullptr};
        Answer a;
        a.rc = Triplet(msg, cap);
        if (a.rc != TWRC_SUCCESS || !cap.hContainer) return a;
        a.conType = cap.ConType;
        const auto* c = static_cast<const std::uint8_t*>(TwainMemory::Lock(cap.hContainer));
        TW_UINT16 type;
        std::memcpy(&type, c, 2);
        const std::size_t size = CCapability::GetItemSize(type);
        std::uint32_t count = 0;
        std::size_t bytes = 0;
        switch (cap.ConType) {
        case TWON_ONEVALUE: bytes = 2 + std::max<std::size_t>(size, 4); break;
        case TWON_RANGE: bytes = sizeof(TW_RANGE); break;
        case TWON_ARRAY: std::memcpy(&count, c + 2, 4); bytes = 6 + count * size; break;
        case TWON_ENUMERATION: std::memcpy(&count, c + 2, 4); bytes = 14 + count * size; break;
        }
        a.bytes.assign(c, c + bytes);
        TwainMemory::Unlock(cap.hContainer);
        TwainMemory::Free(cap.hContainer);
        return a;
    }

    TempHome home;
    COrvaQZDS ds;
};

// A STR64 name item: a length byte, then UTF-16 units.
inline std::vector<std::uint8_t> NameItem(const std::u16string& units, int lengthByte = -1) {
    std::vector<std::uint8_t> item(66, 0);
    item[0] = static_cast<std::uint8_t>(lengthByte >= 0 ? lengthByte : static_cast<int>(units.size()));
    std::memcpy(item.data() + 1, units.data(), std::min<std::size_t>(units.size(), 32) * 2);
    return item;
}

}  // namespace HalvoTest

// A temporary root folder for the locator, with the pieces its tests put
// in it: data-source bundles with their plists (XML or binary), the
// template bundle, record files. Removed with the object.
#pragma once

#include "SearchTask.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace NetlocatorTest {

enum class PlistFormat { Xml, Binary };

class LocatorRoot {
public:
    LocatorRoot();
    ~LocatorRoot();
    LocatorRoot(const LocatorRoot&) = delete;
    LocatorRoot& operator=(const LocatorRoot&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    const netlocator::LocatorPaths& paths() const { return m_paths; }

    // A data-source bundle `name` (e.g. "Halvo.ds") in the data-source
    // folder: Contents/Info.plist with "CFBundleIdentifier" `identifier`
    // and, unless `productNames` is null, Contents/Resources/DeviceInfo.plist
    // with "ProductNames" `*productNames`. An empty identifier leaves the key
    // out.
    void addBundle(const std::string& name, const std::string& identifier,
                   const std::vector<std::string>* productNames, PlistFormat format = PlistFormat::Xml);
    // The Halvo bundle: com.orvatElectronics.halvo, "Orvat AB-X10 TWAIN".
    void addHalvoBundle();
    // The template bundle: a plist, an executable file and one symbolic
    // link inside.
    void addTemplate();

    // Writes `text` as `path`, making its folders.
    static void writeFile(const std::filesystem::path& path, const std::string& text, mode_t mode = 0644);
    static std::string readFile(const std::filesystem::path& path);
    // A record file in the record folder.
    void addRecord(const std::string& name, const std::string& json) const;

private:
    std::filesystem::path m_root;
    netlocator::LocatorPaths m_paths;
};

// The record the locator writes for Orvat AB-X10 at 192.0.2.20 (serial
// SN0001, device "scanner", MAC 02:00:00:00:00:01).
nlohmann::json scannerRecord();

// Everything under `folder`, by relative path: "dir <mode>",
// "file <mode> <contents>" or "link <target>".
std::map<std::string, std::string> describeTree(const std::filesystem::path& folder);

// The sorted names in `folder`, hidden ones included.
std::vector<std::string> folderNames(const std::filesystem::path& folder);

}  // namespace NetlocatorTest

/*
 * Builds a throwaway folder tree on disk and reads trees back as plain values that tests can
 * compare. The constructor makes a unique folder and derives the locator's paths from it; the add
 * functions fill those paths through one file writer, which also creates missing parent folders.
 * Property lists are built as libplist nodes, serialized, written and freed in one step. The
 * destructor removes the whole tree, so nothing may rely on its paths afterwards.
 */
#include "LocatorRoot.h"

#include <plist/plist.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace NetlocatorTest {

namespace fs = std::filesystem;

namespace {

// mkdtemp replaces the X characters in place, so the pattern has to be a writable string;
// afterwards it holds the name of the folder that was made.
fs::path makeRoot() {
    std::string pattern = (fs::temp_directory_path() / "netlocator-root-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Takes ownership of `node` and frees it after writing, so a caller must not use the node or its
// children again.
void writePlist(const fs::path& path, plist_t node, PlistFormat format) {
    char* data = nullptr;
    std::uint32_t size = 0;
    if (format == PlistFormat::Xml)
        plist_to_xml(node, &data, &size);
    else
        plist_to_bin(node, &data, &size);
    // The size is passed explicitly because a binary plist can contain zero bytes, which would end
    // a C string early.
    LocatorRoot::writeFile(path, std::string(data, size));
    std::free(data);  // as the library's writer frees them (libplist's own frees were renamed in 2.3)
    plist_free(node);
}

}  // namespace

// m_paths is built from m_root, so m_root has to stay declared first in the class.
LocatorRoot::LocatorRoot() : m_root(makeRoot()), m_paths(m_root) {}

LocatorRoot::~LocatorRoot() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(m_root, ignored);
}

void LocatorRoot::addBundle(const std::string& name, const std::string& identifier,
                            const std::vector<std::string>* productNames, PlistFormat format) {
    const fs::path contents = m_paths.dataSources / name / "Contents";
    plist_t info = plist_new_dict();
    if (!identifier.empty())
        plist_dict_set_item(info, "CFBundleIdentifier", plist_new_string(identifier.c_str()));
    writePlist(contents / "Info.plist", info, format);
    // A null pointer leaves DeviceInfo.plist out, while an empty list still writes the file, with
    // an empty array.
    if (productNames == nullptr)
        return;
    plist_t device = plist_new_dict();
    plist_t names = plist_new_array();
    for (const std::string& n : *productNames)
        plist_array_append_item(names, plist_new_string(n.c_str()));
    // The dictionary takes over the array and its strings, so freeing `device` frees them all.
    plist_dict_set_item(device, "ProductNames", names);
    writePlist(contents / "Resources/DeviceInfo.plist", device, format);
}

void LocatorRoot::addHalvoBundle() {
    const std::vector<std::string> names{"Orvat AB-X10 TWAIN"};
    addBundle("Halvo.ds", "com.orvatElectronics.halvo", &names);
}

void LocatorRoot::addTemplate() {
    const fs::path contents = m_paths.templateBundle / "Contents";
    writeFile(contents / "Info.plist", "<plist version=\"1.0\"><dict/></plist>\n");
    writeFile(contents / "Bin/PivotDS", "#!/bin/sh\n", 0755);
    // The target is relative to Contents, so in a copy of the bundle the link leads to the copy's
    // own file. Creating a link that exists throws, so this can run once per root.
    fs::create_symlink("Bin/PivotDS", contents / "Current");
}

void LocatorRoot::writeFile(const fs::path& path, const std::string& text, mode_t mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    // Set after writing, so the umask has no say in the final mode: with umask 077 a new file
    // would otherwise be 0600 instead of 0644.
    fs::permissions(path, static_cast<fs::perms>(mode));
}

// A file that cannot be opened gives an empty text, the same as an empty file.
std::string LocatorRoot::readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void LocatorRoot::addRecord(const std::string& name, const std::string& json) const {
    writeFile(m_paths.records / name, json);
}

nlohmann::json scannerRecord() {
    return {{"IPAddress", "192.0.2.20"},
            {"ProductName", "Orvat AB-X10"},
            {"SerialNumber", "SN0001"},
            {"DeviceName", "scanner"},
            {"MacAddress", "02:00:00:00:00:01"},
            {"ConnectionType", 2},
            {"ProductNameNoOrvat", "AB-X10"},
            {"ProductNameNoHyphen", "ABX10"},
            {"AutoDelete", 1}};
}

std::map<std::string, std::string> describeTree(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Lexically: fs::relative would follow a link to the file it names,
        // and the two entries would share one key.
        const std::string relative = entry.path().lexically_relative(folder).string();
        const fs::file_status status = entry.symlink_status();
        // The mode is printed in decimal: 0755 appears as 493 and 0644 as 420.
        const auto mode = std::to_string(static_cast<unsigned>(status.permissions()));
        if (fs::is_symlink(status))
            tree[relative] = "link " + fs::read_symlink(entry.path()).string();
        else if (fs::is_directory(status))
            tree[relative] = "dir " + mode;
        else
            tree[relative] = "file " + mode + " " + LocatorRoot::readFile(entry.path());
    }
    return tree;
}

std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so sorting makes the result comparable. A folder that cannot
    // be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace NetlocatorTest

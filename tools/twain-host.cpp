// Plays the source manager and an application: lists the TWAIN data sources
// under a folder as a manager finds them, and prints each one's identity.
//
//   twain-host [--dir FOLDER]
//
// Without --dir it searches the build tree it was built in, where the
// data source is staged as the bundle Halvo.ds.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TwainHost/Host.h"

namespace {

constexpr const char* kUsage =
    "usage: twain-host [--dir FOLDER]\n"
    "\n"
    "Lists the TWAIN data sources under FOLDER (searched recursively) as a\n"
    "source manager finds them: every regular file whose name contains \".ds\"\n"
    "and that `file` calls x86-64 is loaded, asked its identity and checked\n"
    "(its Id kept, control and image groups, protocol 1.9 or later), then\n"
    "unloaded. Prints each source's path and identity; files that look like\n"
    "sources but fail are reported on the error stream.\n"
    "\n"
    "  --dir FOLDER   where to search (default: the build tree, " KEZ_BUILD_TREE ")\n"
    "  --help         this text\n"
    "\n"
    "Exits 0 when at least one source was found, 1 when none, 2 on bad usage.\n";

int usageError(const std::string& what) {
    std::fprintf(stderr, "twain-host: %s\nusage: twain-host [--dir FOLDER] (twain-host --help tells more)\n",
                 what.c_str());
    return 2;
}

// A text field of an identity: C string within its 34 bytes.
std::string Text(const TW_STR32& field) { return std::string(field, strnlen(field, sizeof field)); }

void Print(const Kez::TwainHost::SourceEntry& source) {
    const TW_IDENTITY& id = source.identity;
    std::printf("%s\n", source.path.c_str());
    std::printf("  ProductName     %s\n", Text(id.ProductName).c_str());
    std::printf("  ProductFamily   %s\n", Text(id.ProductFamily).c_str());
    std::printf("  Manufacturer    %s\n", Text(id.Manufacturer).c_str());
    std::printf("  Version         %u.%u (%s), language %u, country %u\n", id.Version.MajorNum,
                id.Version.MinorNum, Text(id.Version.Info).c_str(), id.Version.Language, id.Version.Country);
    std::printf("  Protocol        %u.%u\n", id.ProtocolMajor, id.ProtocolMinor);
    std::printf("  SupportedGroups 0x%08X\n", id.SupportedGroups);
    std::printf("  Id              %u\n", id.Id);
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = KEZ_BUILD_TREE;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--dir") {
            if (i + 1 >= argc) return usageError("--dir needs a folder");
            folder = argv[++i];
        } else {
            return usageError("unknown argument " + arg);
        }
    }
    Kez::TwainHost::Host host;
    std::vector<std::string> problems;
    const auto sources = host.List(folder, &problems);
    for (const std::string& problem : problems) std::fprintf(stderr, "twain-host: %s\n", problem.c_str());
    for (const auto& source : sources) Print(source);
    if (sources.empty()) {
        std::fprintf(stderr, "twain-host: no data source under %s\n", folder.c_str());
        return 1;
    }
    return 0;
}

/*
 * Supplies the log sink, the temporary folders and the record round trip that the harnesses share.
 * Records pass through streams in memory, so no file is written for them: record() serializes a
 * command, readRecords() feeds bytes back, and roundTrip() chains the two. The sink and the folder
 * list last for the whole process.
 */
#include "harness/HarnessTools.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "Command/CommandLog.h"

namespace KezFuzz {

volatile long g_sink;

namespace {

// A sink that is always on and checks each line it is handed.
class CheckingSink : public ICommandLogSink {
public:
    bool enabled() const override { return true; }
    void write(CommandLogStream, const char* line) override { g_sink = static_cast<long>(std::strlen(line)); }
};

}  // namespace

std::string ownFolder(const char* stem) {
    static std::mutex lock;
    static std::vector<std::string>* made = nullptr;  // left to the exit handler
    static pid_t owner = 0;
    std::string name = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) return "/tmp/";
    std::lock_guard<std::mutex> hold(lock);
    if (made == nullptr) {
        made = new std::vector<std::string>;
        owner = ::getpid();
        std::atexit([] {
            // Without this test a child would remove folders its parent still uses.
            if (::getpid() != owner) return;  // a forked child's exit
            std::error_code ignored;
            for (const std::string& folder : *made) std::filesystem::remove_all(folder, ignored);
        });
    }
    made->push_back(name);
    return name + "/";
}

void installSink() {
    static CheckingSink sink;
    SetCommandLogSink(&sink);
}

std::vector<unsigned char> record(const CCommand& c) {
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&bytes, &size);
    if (f == nullptr) return {};
    c.serialize(f);
    // Closing flushes the stream and settles bytes and size, so it must come before they are read.
    std::fclose(f);
    std::vector<unsigned char> out(bytes, bytes + size);
    std::free(bytes);
    return out;
}

int readRecords(CCommand& c, const std::vector<unsigned char>& bytes, int limit) {
    if (bytes.empty()) return 0;
    // fmemopen takes a non-const buffer, so it gets a copy.
    std::vector<unsigned char> copy = bytes;
    std::FILE* f = fmemopen(copy.data(), copy.size(), "rb");
    if (f == nullptr) return 0;
    int n = 0;
    while (n < limit && c.deserialize(f)) ++n;
    std::fclose(f);
    return n;
}

const char* roundTrip(CCommand& c) {
    const std::vector<unsigned char> first = record(c);
    if (first.empty()) return "no record written";
    if (readRecords(c, first, 1) != 1) return nullptr;  // a refused record leaves the command as it was
    const std::vector<unsigned char> second = record(c);
    if (readRecords(c, second, 1) != 1) return "a record just written was refused";
    // The second and third records are compared; the first may differ from them without being a
    // fault.
    if (record(c) != second) return "a record did not read back as written";
    return nullptr;
}

}  // namespace KezFuzz

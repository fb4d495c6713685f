// A stand-in for the device-management agent library "libVeskar.so": the
// three functions the virtual scanner's scan-history agent binds, which
// only record their calls, and three of its own through which a test reads
// the record (the same object, opened again by its path). Built with
// KEZ_VESKAR_NO_TABLE it lacks setNewScanHistoryTable.
//
// Each call is a line of the log: "setSerialNumber TEXT", "setFirmVersion
// TEXT", "setNewScanHistoryTable"; the table's 272 bytes are kept, the
// last 64 tables at most.
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kTableSize = 272;

std::mutex g_lock;
std::string g_log;
std::deque<std::vector<unsigned char>> g_tables;

void note(const char* what, const char* text) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_log += what;
    if (text != nullptr) {
        g_log += ' ';
        g_log += text;
    }
    g_log += '\n';
}

}  // namespace

#define KEZ_EXPORT extern "C" __attribute__((visibility("default")))

KEZ_EXPORT void setSerialNumber(const char* text) { note("setSerialNumber", text != nullptr ? text : "(null)"); }

KEZ_EXPORT void setFirmVersion(const char* text) { note("setFirmVersion", text != nullptr ? text : "(null)"); }

#ifndef KEZ_VESKAR_NO_TABLE
constexpr std::size_t kTablesKept = 64;

KEZ_EXPORT void setNewScanHistoryTable(const void* table) {
    note("setNewScanHistoryTable", nullptr);
    if (table == nullptr) return;
    const auto* bytes = static_cast<const unsigned char*>(table);
    std::lock_guard<std::mutex> lock(g_lock);
    g_tables.emplace_back(bytes, bytes + kTableSize);
    if (g_tables.size() > kTablesKept) g_tables.pop_front();
}
#endif

// The calls so far, as text: the length of the whole log (at most size - 1
// bytes and a terminator are copied).
KEZ_EXPORT long VeskarStandInLog(char* out, long size) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (out != nullptr && size > 0) {
        const std::size_t n = std::min(g_log.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(out, g_log.data(), n);
        out[n] = '\0';
    }
    return static_cast<long>(g_log.size());
}

// The table handed over `index` calls ago (0 the last) into `out` (272
// bytes): 1, or 0 when there is none.
KEZ_EXPORT int VeskarStandInTable(long index, void* out) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (index < 0 || static_cast<std::size_t>(index) >= g_tables.size() || out == nullptr) return 0;
    const auto& table = g_tables[g_tables.size() - 1 - static_cast<std::size_t>(index)];
    std::memcpy(out, table.data(), kTableSize);
    return 1;
}

KEZ_EXPORT void VeskarStandInReset() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_log.clear();
    g_tables.clear();
}

// Fixtures of the object interface's tests, shared by every model's test
// program: a CVS over an in-process simulated scanner, the commands the
// driver's entries took (its raw command log) and the fields of the windows
// they carried, and the scan the default settings send.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Command/CommandLog.h"
#include "Core/Driver.h"
#include "Core/KezVSLinux.h"
#include "Core/KezVSLinuxClass.h"
#include "SimFixtures.h"
#include "SimScanner/StiAdapter.h"

namespace KezTest {

using Bytes = std::vector<unsigned char>;

// A big-endian field of n bytes (4: signed).
inline long big(const Bytes& b, std::size_t at, int n) {
    long v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | (at + i < b.size() ? b[at + i] : 0);
    return n == 4 ? static_cast<long>(static_cast<std::int32_t>(v)) : v;
}

// A device that refuses the counters READ while asked to (check condition,
// the scanner never sees it), or answers a vendor page without basic
// resolutions.
class RefusingDevice final : public ForwardingDevice {
public:
    explicit RefusingDevice(IKezSti& inner) : ForwardingDevice(inner) {}
    ~RefusingDevice() = default;
    long ExecRead(void* cdb, void* data, unsigned long length) override {
        const auto* c = static_cast<const unsigned char*>(cdb);
        if (refuseCounters && c[0] == 0x28 && c[2] == 0x8C && c[4] == 0 && c[5] == 0) return 5;
        const long r = m_inner.ExecRead(cdb, data, length);
        if (noBasicResolutions && c[0] == 0x12 && (c[1] & 1) != 0 && length > 8)
            std::memset(static_cast<unsigned char*>(data) + 5, 0, 4);
        return r;
    }
    bool refuseCounters = false;
    bool noBasicResolutions = false;
};

// The commands the driver's entries take (its raw command log), with the
// data they carry (the first 128 bytes).
struct Entered {
    Bytes cdb, data;
};
class RawCommands final : public ICommandLogSink {
public:
    RawCommands() : m_before(SetCommandLogSink(this)) {}
    ~RawCommands() override { SetCommandLogSink(m_before); }
    bool enabled() const override { return true; }
    void write(CommandLogStream stream, const char* line) override {
        if (stream == CommandLogStream::Raw) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_lines.emplace_back(line);
        }
        if (m_before != nullptr && m_before->enabled()) m_before->write(stream, line);
    }
    // Every command of this operation code, in order.
    std::vector<Entered> of(unsigned char op) const {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Entered> out;
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].empty() || m_lines[i][0] != '[') continue;
            Entered e{hex(m_lines[i]), {}};
            if (e.cdb.empty() || e.cdb[0] != op) continue;
            if (i + 1 < m_lines.size() && !m_lines[i + 1].empty() && m_lines[i + 1][0] != '[') e.data = hex(m_lines[i + 1]);
            out.push_back(e);
        }
        return out;
    }

private:
    static Bytes hex(const std::string& line) {
        Bytes out;
        for (std::size_t at = line.find("0x"); at != std::string::npos; at = line.find("0x", at + 2))
            out.push_back(static_cast<unsigned char>(std::stoul(line.substr(at + 2, 2), nullptr, 16)));
        return out;
    }
    ICommandLogSink* m_before;
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

struct VsDeleter {
    void operator()(IVS* vs) const {
        if (vs != nullptr) vs->Release();
    }
};
using VsPtr = std::unique_ptr<IVS, VsDeleter>;

// A CVS over an in-process simulated scanner, with the model the program
// links.
struct SimVsObject {
    explicit SimVsObject(const std::string& scenario = "") : engine(scenarioOf(scenario)), sti(engine), device(sti) {
        engine.keepData(true);
        record.dwSize = sizeof record;
        record.pSti = &device;
        IVS* made = nullptr;
        created = CreateVS(&made, &record);
        vs.reset(made);
    }
    CVS& cvs() { return *dynamic_cast<CVS*>(vs.get()); }

    std::vector<KezSim::CommandRecord> sent(unsigned char op) const {
        std::vector<KezSim::CommandRecord> out;
        for (const KezSim::CommandRecord& r : engine.commands())
            if (r.cdb[0] == op) out.push_back(r);
        return out;
    }
    // The page codes of the DEFINE SCAN MODE commands, in order.
    std::vector<int> definedPages() const {
        std::vector<int> codes;
        for (const Entered& e : raw.of(0xD6))
            if (e.data.size() > 4) codes.push_back(e.data[4] & 0x3F);
        return codes;
    }
    Bytes lastPage(int code) const {
        Bytes page;
        for (const Entered& e : raw.of(0xD6))
            if (e.data.size() > 4 && (e.data[4] & 0x3F) == code) page = e.data;
        return page;
    }
    Bytes lastParameterPage(int code, int side) const {
        Bytes page;
        for (const Entered& e : raw.of(0xE5))
            if (e.cdb.size() > 5 && e.cdb[2] == code && (e.cdb[5] & 1) == side) page = e.data;
        return page;
    }
    // The window counts of the SCAN commands the object sent.
    std::vector<int> scans() const {
        std::vector<int> counts;
        for (const Entered& e : raw.of(0x1B))
            if (e.cdb.size() > 4) counts.push_back(e.cdb[4]);
        return counts;
    }
    // The application's windows as the settings hold them.
    Bytes window(bool back) {
        CWindow& w = back ? cvs().driver()->settings()->window_cmd_back(CSettings::APPLICATION)
                          : cvs().driver()->settings()->window_cmd_front(CSettings::APPLICATION);
        return Bytes(w.data(), w.data() + w.data_length());
    }

    RawCommands raw;
    KezSim::Engine engine;
    KezSim::StiAdapter sti;
    RefusingDevice device;
    tagPROBE_INFORMATION record{};
    long created = -1;
    VsPtr vs;
};

// Window fields: 14 x, 18 y, 22 width, 26 length (units), 10 dpi,
// 32 contrast, 33 composition, 40 compression, 48 rotation, 50 flags.
// The translation is sent before SCAN: no sheet needs drawing after it.
inline const char* const kNoSheet = "sheets 0\n";

struct Area {
    long x, y, width, length;
};
inline Area areaOf(const Bytes& w) { return {big(w, 14, 4), big(w, 18, 4), big(w, 22, 4), big(w, 26, 4)}; }

// A scan with every value at its default: pages 32h, 12h, 30h, 36h, 11h and
// 10h in that order, then both sides' 300-dpi colour windows of an A4
// page (2480 x 3508 pixels) and a SCAN of one window.
inline void expectDefaultScan(SimVsObject& sim, const std::string& log) {
    EXPECT_EQ(sim.definedPages(), (std::vector<int>{0x32, 0x12, 0x30, 0x36, 0x11, 0x10}));
    const auto windows = sim.raw.of(0x24);
    ASSERT_EQ(windows.size(), 2u);
    for (int side = 0; side < 2; ++side) {
        const Bytes& w = windows[static_cast<std::size_t>(side)].data;
        ASSERT_EQ(w.size(), 52u);
        EXPECT_EQ(w[8], side);
        EXPECT_EQ(big(w, 10, 2), 300);
        EXPECT_EQ(big(w, 12, 2), 300);
        const Area a = areaOf(w);
        EXPECT_EQ(a.x, 0);
        EXPECT_EQ(a.y, 0);
        EXPECT_EQ(a.width, 2480 * 1200 / 300);
        EXPECT_EQ(a.length, 3508 * 1200 / 300);
        EXPECT_EQ(w[33], 5) << "colour";
        EXPECT_EQ(w[32], 1) << "contrast 0 sends 1";
    }
    EXPECT_EQ(sim.scans(), std::vector<int>{1}) << "one window";
    EXPECT_NE(log.find("\tVS_DPI=300"), std::string::npos);
    EXPECT_NE(log.find("VS_IMPRINTSTRING[CUR]="), std::string::npos);
}

// A three-sheet duplex batch through an object over the transport stand-in
// (the simulated scanner in its own process, given `scenario`), page by
// page: six 300 x 200 JPEG pages at 150 dpi, front and back alternating,
// then the batch's end.
inline void expectDuplexBatchOverTheStandIn(const SimRoots& roots, const std::string& scenario) {
    SetLocation(standInFolder("full").c_str());
    roots.scenario(scenario);
    tagPROBE_INFORMATION record{};
    record.dwSize = sizeof record;
    IVS* made = nullptr;
    ASSERT_EQ(CreateVS(&made, &record), 0);
    VsPtr vs(made);
    vs->set(VS_SIDE, 1);
    vs->set(VS_SCANAHEAD, 1);
    vs->set(VS_COMP, 1);
    vs->set(VS_DPI, 150);
    vs->set(VS_WIDTH, 300);
    vs->set(VS_LENGTH, 200);
    ASSERT_EQ(vs->scan(), 0);
    int pages = 0;
    for (IVSImage* image = nullptr; pages < 10; ++pages) {
        const long r = vs->image(&image);
        if (r == 1) break;
        ASSERT_EQ(r, 0) << "page " << pages;
        EXPECT_EQ(image->cmp(), 1) << "a JPEG page";
        EXPECT_EQ(image->width(), 300);
        EXPECT_EQ(image->height(), 200);
        EXPECT_EQ(vs->get(VS_LASTPAGE_SIDE), pages % 2) << "front, then back";
        ASSERT_GT(image->size(), 2);
        EXPECT_EQ(image->image()[0], 0xFF);
        EXPECT_EQ(image->image()[1], 0xD8);
        image->Release();
    }
    EXPECT_EQ(pages, 6);
    EXPECT_EQ(vs->scanning(), 0);
}

}  // namespace KezTest

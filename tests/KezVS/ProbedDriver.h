// A driver probed through a host device over an in-process simulated
// scanner, the host device able to answer REQUEST SENSE with records the
// test scripts, and scan jobs of the tests' own handed to the driver
// through its test seam (pages of chosen sizes, scripted answers).
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Command/SenseCmd.h"
#include "Core/Driver.h"
#include "HostileCommands.h"
#include "SimFixtures.h"
#include "SimScanner/Personalities.h"
#include "SimScanner/StiAdapter.h"

// The driver's test seam: hands it jobs directly (tests only).
class CKezDriverTestSeam {
public:
    // Like the driver, the processors forget a replaced job's page.
    static void scan(CKezDriver& driver, IScan* job) {
        driver.m_scan.reset(job);
        driver.refresh_proc();
    }
    static void prescan(CKezDriver& driver, IScan* job) {
        driver.m_prescan.reset(job);
        driver.refresh_proc();
    }
    static void white(CKezDriver& driver, IScan* job) {
        driver.m_white_scan.reset(job);
        driver.refresh_proc();
    }
    static IScan* scanJob(CKezDriver& driver) { return driver.m_scan.get(); }
    static IScan* prescanJob(CKezDriver& driver) { return driver.m_prescan.get(); }
};

namespace KezTest {

// The host's device: everything goes to the simulated scanner, except a
// REQUEST SENSE while records are queued (or, from the thread that made
// the device, while a random source is set), which gets the next record.
// The data of the last write is kept.
class ScriptedDevice final : public ForwardingDevice {
public:
    explicit ScriptedDevice(IKezSti& inner) : ForwardingDevice(inner) {}
    ~ScriptedDevice() = default;

    long ExecWrite(void* cdb, void* data, unsigned long length) override {
        const auto* bytes = static_cast<const unsigned char*>(data);
        lastWrite.assign(bytes, bytes + (bytes != nullptr ? length : 0));
        return m_inner.ExecWrite(cdb, data, length);
    }
    long ExecRead(void* cdb, void* data, unsigned long length) override {
        const unsigned char op = static_cast<unsigned char*>(cdb)[0];
        if (op == 0x12 && inquiryPatch != nullptr) {
            const long r = m_inner.ExecRead(cdb, data, length);
            inquiryPatch(static_cast<unsigned char*>(cdb), static_cast<unsigned char*>(data), length);
            return r;
        }
        // Random records only for the test's own thread: a batch's scan
        // thread asks the scanner itself.
        if (op == 0x03 && (!senses.empty() || (random != nullptr && std::this_thread::get_id() == m_owner))) {
            std::array<unsigned char, 14> record{};
            if (!senses.empty()) {
                record = senses.front();
                senses.pop_front();
            } else {
                for (unsigned char& b : record) b = static_cast<unsigned char>((*random)());
            }
            auto* out = static_cast<unsigned char*>(data);
            for (unsigned long i = 0; i < length && i < record.size(); ++i) out[i] = record[i];
            ++scriptedSenses;
            return 0;
        }
        return m_inner.ExecRead(cdb, data, length);
    }

    // Changes the scanner's INQUIRY answers (CDB, buffer, length).
    std::function<void(const unsigned char*, unsigned char*, unsigned long)> inquiryPatch;
    std::deque<std::array<unsigned char, 14>> senses;
    std::mt19937* random = nullptr;
    long scriptedSenses = 0;
    std::vector<unsigned char> lastWrite;

private:
    std::thread::id m_owner = std::this_thread::get_id();
};

struct Probed {
    explicit Probed(const std::string& scenario, std::unique_ptr<KezSim::Personality> personality = nullptr)
        : engine(scenarioOf(scenario),
                 personality != nullptr ? std::move(personality) : KezSim::makePersonality(scenarioOf(scenario))),
          sti(engine),
          device(sti) {
        record.dwSize = sizeof record;
        record.pSti = &device;
    }
    long probe() { return driver.Probe(&record); }
    long count(unsigned char op) const {
        long n = 0;
        for (const KezSim::CommandRecord& r : engine.records()) n += r.cdb[0] == op;
        return n;
    }
    CSettings& settings() { return *driver.settings(); }

    KezSim::Engine engine;
    KezSim::StiAdapter sti;
    ScriptedDevice device;
    tagPROBE_INFORMATION record{};
    CKezDriver driver;
};

// Takes the driver's pending sense out (the end-of-page report first).
inline Sense errorOf(CKezDriver& driver) {
    CSenseCmd sense;
    driver.get_error(sense);
    return senseOf(sense.data());
}

// What a test job was asked, kept past the job's life.
struct JobLog {
    bool destroyed = false;
    long aborted = 0;
    long images = 0;
    long released = 0;
    long panelReads = 0;
    long stopped = 0;
    std::vector<long> informationQualifiers;  // the qualifier of each image_information
};

class TestPage final : public IPage {
public:
    explicit TestPage(long size) : m_bytes(static_cast<std::size_t>(size)) {
        for (std::size_t i = 0; i < m_bytes.size(); ++i) m_bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    unsigned char* img() override { return m_bytes.data(); }
    long width() override { return size(); }
    long height() override { return 1; }
    long sync() override { return size(); }
    long size() override { return static_cast<long>(m_bytes.size()); }
    long bps() override { return 8; }
    long spp() override { return 1; }
    long dpi() override { return 300; }
    long cmp() override { return 0; }
    long quality() override { return 0; }

private:
    std::vector<unsigned char> m_bytes;
};

// A job of the tests: hands out pages of the given sizes, then ends its
// batch with no paper (or, with endWithoutPage, with no page and no
// error); everything else answers as scripted. It owns its pages.
class TestJob final : public IScan {
public:
    TestJob(CKezDriver& driver, std::shared_ptr<JobLog> log, std::vector<long> pages = {})
        : m_driver(driver), m_log(std::move(log)), m_sizes(pages.begin(), pages.end()) {}
    ~TestJob() override { m_log->destroyed = true; }

    long start() override { return 0; }
    long image(IPage** page) override {
        ++m_log->images;
        *page = nullptr;
        if (m_sizes.empty()) return endWithoutPage ? 0 : m_driver.nopaper();
        m_pages.push_back(std::make_unique<TestPage>(m_sizes.front()));
        m_sizes.pop_front();
        *page = m_pages.back().get();
        return 0;
    }
    long release_image() override {
        ++m_log->released;
        return 0;
    }
    long has_paper(bool& paper) override {
        paper = hasPaper;
        return hasPaperResult;
    }
    long image_information(CCommand& command) override {
        m_log->informationQualifiers.push_back(command.cdb()[4] << 8 | command.cdb()[5]);
        return information != nullptr ? information(command) : 0;
    }
    bool scanning() override { return isScanning; }
    bool abortable() override { return true; }
    long abort() override {
        ++m_log->aborted;
        return 0;
    }
    long stopbatch() override {
        ++m_log->stopped;
        return 0;
    }
    long get_image_status(long& images, long& status) override {
        images = bufferedImages;
        status = imageStatus;
        return 0;
    }
    long get_imageinfo_status(long& infos) override {
        infos = imageInfoStatus;
        return 0;
    }
    CBatchInformation* batchinfo() override { return new CBatchInformation(3, 1, &m_driver); }
    long read_panel(CStreamCmd&) override {
        ++m_log->panelReads;
        return 0;
    }

    bool endWithoutPage = false;
    bool isScanning = true;
    bool hasPaper = true;
    long hasPaperResult = 0;
    long bufferedImages = 0;
    long imageStatus = 0;
    long imageInfoStatus = 0;
    std::function<long(CCommand&)> information;

private:
    CKezDriver& m_driver;
    std::shared_ptr<JobLog> m_log;
    std::deque<long> m_sizes;
    std::vector<std::unique_ptr<TestPage>> m_pages;
};

// Hands the driver a new test job as its scan job and returns it.
inline TestJob& giveScanJob(CKezDriver& driver, const std::shared_ptr<JobLog>& log, std::vector<long> pages = {}) {
    auto* job = new TestJob(driver, log, std::move(pages));
    CKezDriverTestSeam::scan(driver, job);
    return *job;
}

// Files a window of the given side into both copies.
inline void storeWindow(CSettings& s, unsigned char id, int dpi, long width, unsigned char composition, CSettings::tagDIRECTION_TYPE d) {
    std::vector<unsigned char> w = windowBlock(id, dpi, width, 400, composition);
    CWindow window(setWindow().b, 10, w.data(), static_cast<long>(w.size()));
    s.store(window, d);
}

inline void storeScan(CSettings& s, bool duplex, CSettings::tagDIRECTION_TYPE d) {
    CScanCmd scan;
    scan.duplex(duplex);
    s.store(scan, d);
}

}  // namespace KezTest

// The driver's test seam and the jobs of the tests: jobs handed to the
// driver directly, with pages of chosen sizes and scripted answers. The
// core's tests and the hostile-host harness share them.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "Core/Driver.h"
#include "Core/Jobs.h"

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

}  // namespace KezTest

// Batches as a host runs them through the exported interface, the Pavik
// glue over the simulated Pavik scanner in this process, with the Pavik
// imaging control: each side is a page of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/KezVSLinux.h"
#include "Kez/ImgFile.h"
#include "PageFile.h"
#include "PavikFixtures.h"
#include "SimScanner/Engine.h"
#include "SimScanner/StiAdapter.h"
#include "support/FakeRecognition.h"

using namespace KezPavikTest;
using Bytes = std::vector<unsigned char>;

namespace {

struct Page {
    Bytes bytes;
    int key = 0, asc = 0;
    bool ili = false;
};

class Host {
public:
    explicit Host(const std::string& scenario) : m_engine(pavikScenario(scenario)), m_sti(m_engine) {
        m_record.dwSize = sizeof m_record;
        m_record.pSti = &m_sti;
        EXPECT_EQ(VSInit(), 0);
        EXPECT_EQ(VSProbeEx(&m_record), 0);
    }
    ~Host() { VSUninit(); }

    // One command at a time, as the interface asks of a host: a second
    // host thread takes the lock around each of its commands too.
    std::mutex& lock() { return m_lock; }
    long write(std::vector<unsigned char> cdb, Bytes data) {
        std::lock_guard<std::mutex> hold(m_lock);
        return VSExecWrite(cdb.data(), static_cast<unsigned long>(cdb.size()), data.data(), static_cast<unsigned long>(data.size()));
    }
    long scan(bool duplex) {
        return write({0x1B, 0, 0, 0, static_cast<unsigned char>(duplex ? 2 : 1), 0}, duplex ? Bytes{0, 1} : Bytes{0});
    }
    // READs of 64 KiB until one ends with check condition, then REQUEST SENSE.
    Page readPage() {
        Page page;
        constexpr unsigned long kChunk = 65536;
        Bytes buffer(kChunk);
        unsigned char read[10] = {0x28, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0};
        for (;;) {
            std::unique_lock<std::mutex> hold(m_lock);
            if (VSExecRead(read, 10, buffer.data(), kChunk) == 0) {
                page.bytes.insert(page.bytes.end(), buffer.begin(), buffer.end());
                continue;
            }
            unsigned char sense[14] = {};
            unsigned char rs[6] = {0x03, 0, 0, 0, 14, 0};
            VSExecRead(rs, 6, sense, 14);
            hold.unlock();
            page.key = sense[2] & 0x0F;
            page.ili = (sense[2] & 0x20) != 0;
            page.asc = sense[12];
            const long residue = static_cast<long>(static_cast<std::int32_t>(sense[3] << 24 | sense[4] << 16 | sense[5] << 8 | sense[6]));
            if (page.ili && residue >= 0 && residue <= static_cast<long>(kChunk))
                page.bytes.insert(page.bytes.end(), buffer.begin(), buffer.end() - residue);
            return page;
        }
    }
    std::vector<Page> readToError(Page& last) {
        std::vector<Page> pages;
        for (;;) {
            Page p = readPage();
            if (!p.ili) {
                last = p;
                return pages;
            }
            pages.push_back(std::move(p));
        }
    }
    KezSim::Engine& engine() { return m_engine; }

private:
    std::mutex m_lock;
    KezSim::Engine m_engine;
    KezSim::StiAdapter m_sti;
    tagPROBE_INFORMATION m_record{};
};

// The scanner saw the panel's scanning screen (SEND 84h/6Ah) before the
// batch's first image READ.
void expectPanelBeforeFirstRead(KezSim::Engine& engine) {
    long panel = -1, firstRead = -1, order = 0;
    for (const KezSim::CommandRecord& r : engine.commands()) {
        ++order;
        if (panel < 0 && r.cdb[0] == 0x2A && r.cdb[2] == 0x84 && r.cdb[5] == 0x6A) panel = order;
        if (firstRead < 0 && r.cdb[0] == 0x28 && r.cdb[2] == 0x00) firstRead = order;
    }
    EXPECT_GT(panel, 0) << "the panel's screen sent";
    EXPECT_LT(panel, firstRead) << "the panel's screen before the first image READ";
}

}  // namespace

// Two duplex sheets, scan ahead: four pages, each side a page of its own;
// JPEG sides reach the host with the JFIF segment the control puts in and
// decode to the window's size; 1-bit sides have the page's polarity (a
// set bit white).
TEST(PavikBatch, SidesReachTheHostAsPages) {
    for (unsigned char composition : {2, 0}) {
        Roots roots;
        Host host("sheets 2\nprinted 1\n");
        for (unsigned char id : {0, 1})
            ASSERT_EQ(host.write({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, windowBlock(id, 150, 8000, 10000, composition, composition == 0 ? 0 : 0x80)), 0);
        Bytes both(16, 0);
        both[6] = 0x40;  // batch: scan ahead
        ASSERT_EQ(host.write({0xE5, 0, 0x02, 0, 0, 0, 0, 0, 16, 0}, both), 0);
        ASSERT_EQ(host.scan(true), 0);
        Page last;
        const std::vector<Page> pages = host.readToError(last);
        ASSERT_EQ(pages.size(), 4u) << int(composition);
        EXPECT_EQ(last.key, 3);
        EXPECT_EQ(last.asc, 0x3A) << "no paper";
        for (const Page& page : pages) {
            if (composition == 2) {
                ASSERT_GT(page.bytes.size(), 20u);
                EXPECT_EQ(Bytes(page.bytes.begin(), page.bytes.begin() + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
                const std::string path = roots.tmp() + "page.jpg";
                std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(page.bytes.data()), static_cast<long>(page.bytes.size()));
                Kez::Morvi::CImgFile image;
                std::string why;
                ASSERT_TRUE(KezTools::readPage(path, image, why)) << why;
                EXPECT_EQ(image.info().lWidth, 1000);
                EXPECT_EQ(image.info().lHeight, 1250);
            } else {
                const long sync = ((1000 + 7) / 8 + 31) / 32 * 32;
                ASSERT_EQ(page.bytes.size(), static_cast<std::size_t>(sync * 1250));
                long set = 0;
                for (unsigned char b : page.bytes) set += __builtin_popcount(b);
                EXPECT_GT(set, sync * 8 * 1250 * 9 / 10) << "mostly white: set bits";
            }
        }
        expectPanelBeforeFirstRead(host.engine());
    }
}

// Gray and colour JPEG, duplex: every side reaches the host as a stream
// whose bytes 2 to 19 are the JFIF segment with the window's densities in
// dots an inch, and whose frame is the window's size; a 600 dpi colour side
// the scanner sends in several bands arrives whole.
TEST(PavikBatch, JpegSidesCarryTheWindowsDensitiesAndSize) {
    struct Case {
        unsigned char composition;
        int dpi;
        long width, length;  // units of 1/1200 inch
        long pixels, lines;
        long spp;
    };
    const Case cases[] = {
        {2, 200, 8400, 6000, 1400, 1000, 1},
        {5, 300, 8000, 10000, 2000, 2500, 3},
        {5, 600, 9600, 10000, 4800, 5000, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dpi) + " dpi, composition " + std::to_string(c.composition));
        Roots roots;
        Host host("sheets 1\nprinted 1\n");
        for (unsigned char id : {0, 1})
            ASSERT_EQ(host.write({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, windowBlock(id, c.dpi, c.width, c.length, c.composition, 0x80)), 0);
        ASSERT_EQ(host.scan(true), 0);
        Page last;
        const std::vector<Page> pages = host.readToError(last);
        ASSERT_EQ(pages.size(), 2u) << roots.readFile(roots.tmp() + "pavik_vs.log");
        EXPECT_EQ(last.asc, 0x3A) << "no paper";
        const auto hi = static_cast<unsigned char>(c.dpi >> 8), lo = static_cast<unsigned char>(c.dpi);
        for (const Page& page : pages) {
            ASSERT_GT(page.bytes.size(), 20u);
            // The scan stage reads the scanner in bands of 1 MiB.
            if (c.dpi == 600) {
                EXPECT_GT(page.bytes.size(), 1048576u) << "a side of several bands";
            }
            EXPECT_EQ(Bytes(page.bytes.begin(), page.bytes.begin() + 2), (Bytes{0xFF, 0xD8}));
            // APP0, length 16, "JFIF\0", the version, density unit 1 (dots
            // an inch), X and Y density, no thumbnail.
            EXPECT_EQ(Bytes(page.bytes.begin() + 2, page.bytes.begin() + 11), (Bytes{0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}));
            EXPECT_EQ(Bytes(page.bytes.begin() + 13, page.bytes.begin() + 20), (Bytes{1, hi, lo, hi, lo, 0, 0}));
            const std::string path = roots.tmp() + "page.jpg";
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(page.bytes.data()), static_cast<long>(page.bytes.size()));
            Kez::Morvi::CImgFile image;
            std::string why;
            ASSERT_TRUE(KezTools::readPage(path, image, why)) << why;
            EXPECT_EQ(image.info().lWidth, c.pixels);
            EXPECT_EQ(image.info().lHeight, c.lines);
            EXPECT_EQ(image.info().lSpp, c.spp);
        }
    }
}

// JPEG asked with automatic rotation: each side is decoded, turned by the
// normal filter and encoded again for the host (the direction stage takes
// no JPEG), and the host reads the angle's code.
TEST(PavikBatch, JpegSidesWithAutomaticRotation) {
    Roots roots;
    KezTest::FakeRecognition fake(90);
    Host host("sheets 1\nprinted 1\n");
    for (unsigned char id : {0, 1})
        ASSERT_EQ(host.write({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, windowBlock(id, 150, 8000, 10000, 2, 0x80)), 0);
    Bytes rescan(16, 0);
    rescan[15] = 0x10;  // automatic rotation
    ASSERT_EQ(host.write({0xE5, 0, 0x03, 0, 0, 0, 0, 0, 16, 0}, rescan), 0);
    ASSERT_EQ(host.scan(true), 0);
    Page last;
    const std::vector<Page> pages = host.readToError(last);
    ASSERT_EQ(pages.size(), 2u) << roots.readFile(roots.tmp() + "pavik_vs.log");
    EXPECT_EQ(last.asc, 0x3A) << "no paper";
    for (const Page& page : pages) {
        ASSERT_GT(page.bytes.size(), 20u);
        EXPECT_EQ(Bytes(page.bytes.begin(), page.bytes.begin() + 2), (Bytes{0xFF, 0xD8}));
        const std::string path = roots.tmp() + "page.jpg";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(page.bytes.data()), static_cast<long>(page.bytes.size()));
        Kez::Morvi::CImgFile image;
        std::string why;
        ASSERT_TRUE(KezTools::readPage(path, image, why)) << why;
        EXPECT_EQ(image.info().lWidth, 1250) << "a quarter turn";
        EXPECT_EQ(image.info().lHeight, 1000);
    }
}

// Blank pages skipped by the scanner's edge counts: the blank front of a
// duplex sheet is dropped, its printed back reaches the host; without the
// host's request both sides do.
TEST(PavikBatch, BlankSidesSkippedByTheirEdgeCounts) {
    for (const bool skip : {true, false}) {
        Roots roots;
        Host host("sheets 1\nprinted 1\nblank 1 front\n");
        for (unsigned char id : {0, 1})
            ASSERT_EQ(host.write({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, windowBlock(id, 150, 8000, 10000, 2, 0x80)), 0);
        Bytes option(16, 0);
        if (skip) {
            option[10] = 0x04;  // skip blank pages
            option[14] = 30;    // the blank-page parameter
        }
        ASSERT_EQ(host.write({0xE5, 0, 0x00, 0, 0, 0, 0, 0, 16, 0}, option), 0);
        ASSERT_EQ(host.write({0xE5, 0, 0x06, 0, 0, 0, 0, 0, 16, 0}, Bytes(16, 0)), 0);
        ASSERT_EQ(host.scan(true), 0);
        Page last;
        const std::vector<Page> pages = host.readToError(last);
        EXPECT_EQ(pages.size(), skip ? 1u : 2u) << roots.readFile(roots.tmp() + "pavik_vs.log");
        EXPECT_EQ(last.asc, 0x3A) << "no paper";
        if (skip) {
            const std::string log = roots.readFile(roots.tmp() + "pavik_vs.log");
            EXPECT_NE(log.find("CMorviCtrlPavik::skip_page() end skip"), std::string::npos);
            EXPECT_NE(log.find("CMorviCtrlPavik::skip_page() end not skip (th, num)=(266,"), std::string::npos);
        }
    }
}

// Patch codes in a batch: the control sets the patch step up only for
// re-processed pages, so a batch answers READ 85h with type 0 even for a
// patch sheet (a prescan's re-processed page answers its code).
TEST(PavikBatch, PatchCodesInABatchAnswerTypeZero) {
    Roots roots;
    Host host("sheets 1\npatch 1 2 front\n");
    ASSERT_EQ(host.write({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, windowBlock(0, 200, 10200, 13200, 2, 0)), 0);
    Bytes option(16, 0);
    option[4] = 0x02;  // patch codes
    ASSERT_EQ(host.write({0xE5, 0, 0x00, 0, 0, 0, 0, 0, 16, 0}, option), 0);
    ASSERT_EQ(host.scan(false), 0);
    const Page page = host.readPage();
    ASSERT_TRUE(page.ili) << roots.readFile(roots.tmp() + "pavik_vs.log");
    unsigned char read[10] = {0x28, 0, 0x85, 0, 0, 0, 0, 0, 2, 0};
    unsigned char answer[2] = {0xEE, 0xEE};
    ASSERT_EQ(VSExecRead(read, 10, answer, sizeof answer), 0);
    EXPECT_EQ(answer[0] & 0x0F, 0);
    Page last;
    EXPECT_TRUE(host.readToError(last).empty());
    EXPECT_EQ(last.asc, 0x3A) << "no paper";
}

// A second host thread reading the gamma table (gray, a colour plane, the
// back's) and the panel while a batch runs: every page is the page the
// undisturbed batch gives, raw colour (decoded through the handle, then the
// normal filter and its tone curve) and gray JPEG; the panel's screen goes
// out before the first image READ and the scan start's command change is
// logged. Run under ThreadSanitizer too.
TEST(PavikBatch, GammaAndPanelReadsDuringABatchChangeNoPage) {
    struct Case {
        unsigned char composition, compression;
    };
    for (const Case c : {Case{5, 0}, Case{2, 0x80}}) {
        SCOPED_TRACE("composition " + std::to_string(c.composition));
        auto batch = [&](bool disturbed, std::string& log) {
            Roots roots;
            Host host("sheets 2\nprinted 1\n");
            for (unsigned char id : {0, 1})
                EXPECT_EQ(host.write({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, windowBlock(id, 150, 6000, 7200, c.composition, c.compression)), 0);
            Bytes batchPage(16, 0);
            batchPage[6] = 0x40;  // batch: scan ahead
            EXPECT_EQ(host.write({0xE5, 0, 0x02, 0, 0, 0, 0, 0, 16, 0}, batchPage), 0);
            EXPECT_EQ(host.scan(true), 0);
            std::atomic<bool> stop{false};
            std::atomic<long> answered{0};
            std::thread side;
            if (disturbed) {
                side = std::thread([&] {
                    const unsigned char qualifiers[] = {0x02, 0x10, 0x42, 0x84};
                    for (long i = 0; !stop; ++i) {
                        const unsigned char q = qualifiers[i % 4];
                        unsigned char data[256];
                        {
                            std::lock_guard<std::mutex> hold(host.lock());
                            if (q == 0x84) {
                                unsigned char panel[10] = {0x28, 0, 0x84, 0, 0, 0, 0, 0, 8, 0};
                                VSExecRead(panel, 10, data, 8);
                            } else {
                                unsigned char gamma[10] = {0x28, 0, 0x03, 0, q, 0, 0, 0x01, 0x00, 0};
                                if (VSExecRead(gamma, 10, data, 256) == 0) ++answered;
                            }
                        }
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                });
            }
            Page last;
            std::vector<Page> pages = host.readToError(last);
            stop = true;
            if (side.joinable()) side.join();
            EXPECT_EQ(last.asc, 0x3A) << "no paper";
            if (disturbed) {
                EXPECT_GT(answered.load(), 0) << "gamma READs answered during the batch";
            }
            expectPanelBeforeFirstRead(host.engine());
            log = roots.mainLog();
            return pages;
        };
        std::string quietLog, busyLog;
        const std::vector<Page> quiet = batch(false, quietLog);
        ASSERT_EQ(quiet.size(), 4u) << quietLog;
        EXPECT_NE(quietLog.find("CScanStartPavik::change()"), std::string::npos);
        const std::vector<Page> busy = batch(true, busyLog);
        ASSERT_EQ(busy.size(), quiet.size()) << busyLog;
        for (std::size_t i = 0; i < busy.size(); ++i) EXPECT_TRUE(busy[i].bytes == quiet[i].bytes) << "page " << i;
    }
}

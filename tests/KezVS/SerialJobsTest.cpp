// The jobs without threads and the file-based simulation: the prescan (a
// second start scans nothing and keeps its stock, the replay into a batch
// consumes it, a flatbed without feeder gets its stored page back from the
// batch, the longest sheet passes queues with room for it, a prescan too
// big for them ends with out of memory instead of waiting for ever); the
// file scan stage over capture files (names, image and command formats,
// refused and short files); the image-processing job's stages in order in
// the caller's thread; and captures made from a batch that, restored and
// processed, give the batch's pages again.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <algorithm>
#include <string>
#include <vector>

#include "Command/BasicCommands.h"
#include "Command/ScanMode.h"
#include "Core/FileScanSequence.h"
#include "Core/KezVSLinuxClass.h"
#include "Core/SerialJobs.h"
#include "JobFixtures.h"
#include "PipelineFixtures.h"
#include "support/ProcessThreads.h"

using namespace KezTest;
namespace fs = std::filesystem;

namespace {

CPrescan* prescanOf(CKezDriver& driver) { return dynamic_cast<CPrescan*>(CKezDriverTestSeam::prescanJob(driver)); }

void freeAll(CKezMsgQueue& q) {
    while (q.size() > 0) {
        CMsg* m = nullptr;
        q.pop(m);
        delete m;
    }
}

}  // namespace

// ---------------------------------------------------------------- prescan

// The first start scans and has the page ready; a second and a third start
// send no command for image data, rebuild the same page from the stock and
// leave the stock as it was.
TEST(Prescan, LaterStartsRebuildThePageFromTheStock) {
    CoreRoots roots;
    Watchdog watchdog;
    VsEnableLog(1);
    {
        Probed p("sheets 1\n");
        ASSERT_EQ(p.probe(), 0);
        configure(p.driver, {.composition = 5});
        ASSERT_EQ(prescan(p.driver, false), 0);
        ASSERT_TRUE(p.driver.is_prescan());
        CPrescan* job = prescanOf(p.driver);
        ASSERT_NE(job, nullptr);
        EXPECT_FALSE(job->is_first());
        const long reads = imageReads(p.engine), stock = job->stock_size();
        EXPECT_GT(reads, 0);
        EXPECT_GT(stock, 0);
        IPage* page = nullptr;
        ASSERT_EQ(p.driver.get_image(&page), 0);
        ASSERT_NE(page, nullptr);
        const Bytes first = bytesOf(page);
        EXPECT_EQ(page->width(), 100);
        EXPECT_EQ(page->height(), 200);
        for (int again = 0; again < 2; ++again) {
            ASSERT_EQ(prescan(p.driver, false), 0) << again;
            EXPECT_EQ(prescanOf(p.driver), job) << "the same job, started again";
            EXPECT_EQ(imageReads(p.engine), reads) << "no scan";
            EXPECT_EQ(job->stock_size(), stock) << "the stock kept";
            ASSERT_EQ(p.driver.get_image(&page), 0);
            ASSERT_NE(page, nullptr);
            EXPECT_TRUE(bytesOf(page) == first);
        }
        EXPECT_NE(roots.mainLog().find("CPrescan::execute_2() end"), std::string::npos);
    }
    EXPECT_EQ(CMsg::live(), 0);
}

// The replay into a batch's queue moves the stock: the sheet from
// MSG_START_BATCH on, without its error and its end.
TEST(Prescan, ReplayIntoABatchConsumesTheStock) {
    CoreRoots roots;
    Watchdog watchdog;
    {
        Probed p("sheets 1\n");
        ASSERT_EQ(p.probe(), 0);
        configure(p.driver, {});
        ASSERT_EQ(prescan(p.driver, false), 0);
        CPrescan* job = prescanOf(p.driver);
        ASSERT_NE(job, nullptr);
        CKezMsgQueue target;
        target.init(1000);
        EXPECT_EQ(job->proc(target), 0);
        EXPECT_EQ(job->stock_size(), 0) << "consumed";
        std::vector<std::int64_t> kinds;
        for (long i = 0; i < target.size(); ++i) kinds.push_back(target.kind_at(i));
        ASSERT_FALSE(kinds.empty());
        EXPECT_EQ(kinds.front(), MSG_START_BATCH);
        EXPECT_EQ(kinds.back(), MSG_END_PAGE);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), MSG_IMAGE), 1);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), MSG_ERROR), 0);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), MSG_END_BATCH), 0);
        freeAll(target);
    }
    EXPECT_EQ(CMsg::live(), 0);
}

// A flatbed without feeder: the batch after the prescan starts no thread,
// delivers the stored page and then no paper.
TEST(Prescan, FlatbedWithoutFeederBatchDeliversTheStoredPage) {
    CoreRoots roots;
    Watchdog watchdog;
    const long threads = KezTest::threadsOfProcess();
    {
        Probed p("sheets 1\n");
        p.device.inquiryPatch = [](const unsigned char* cdb, unsigned char* data, unsigned long length) {
            if ((cdb[1] & 1) == 0 && length >= 19) std::memcpy(data + 16, "PLQ", 3);
        };
        ASSERT_EQ(p.probe(), 0);
        configure(p.driver, {.flatbed = true});
        ASSERT_EQ(prescan(p.driver, false), 0);
        IPage* page = nullptr;
        ASSERT_EQ(p.driver.get_image(&page), 0);
        ASSERT_NE(page, nullptr);
        const Bytes stored = bytesOf(page);
        const long reads = imageReads(p.engine);
        ASSERT_EQ(scan(p.driver, false), 0);
        EXPECT_FALSE(p.driver.is_prescan());
        EXPECT_EQ(KezTest::threadsOfProcessSettled(threads), threads);
        long result = 0;
        const std::vector<Bytes> pages = readPages(p.driver, result);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_TRUE(pages[0] == stored);
        EXPECT_EQ(result, 5);
        EXPECT_EQ(errorOf(p.driver).asc, 0x3A);
        EXPECT_EQ(imageReads(p.engine), reads) << "nothing scanned again";
    }
    EXPECT_EQ(KezTest::threadsOfProcessSettled(threads), threads);
    EXPECT_EQ(CMsg::live(), 0);
}

// The scanner's longest sheet at 600 dpi in colour, duplex, in bands of 16
// lines: more than 500 messages, which the prescan's queues take whole.
TEST(Prescan, LongestColourDuplexSheetAt600Dpi) {
    CoreRoots roots;
    Watchdog watchdog(std::chrono::seconds(120));
    {
        Probed p("sheets 1\n");
        ASSERT_EQ(p.probe(), 0);
        KezTestModel::options().bandLines = 16;
        p.driver.Terminate();
        ASSERT_EQ(p.probe(), 0);
        // 8400 lines: the vendor page's longest window.
        configure(p.driver, {.duplex = true, .dpi = 600, .length = 16800, .composition = 5});
        EXPECT_GT(serial_queue_capacity(&p.driver), 8400 / 16 + 20);
        ASSERT_EQ(prescan(p.driver, true), 0);
        IPage* page = nullptr;
        ASSERT_EQ(p.driver.get_image(&page), 0);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->width(), 600);
        EXPECT_EQ(page->height(), 8400);
        EXPECT_EQ(page->size(), 600L * 3 * 8400);
        EXPECT_FALSE(p.driver.has_error());
    }
    EXPECT_EQ(CMsg::live(), 0);
}

// A feeder prescan whose sheets do not fit the queues: a push beyond them
// fails its stage with out of memory, every later stage still finishes,
// and the host gets that error (at the start, or after the pages that
// fitted). Nothing waits.
TEST(Prescan, MoreThanTheQueuesHoldEndsWithOutOfMemory) {
    CoreRoots roots;
    Watchdog watchdog;
    {
        Probed p("sheets 60\n");
        ASSERT_EQ(p.probe(), 0);
        configure(p.driver, {.length = 1200});
        EXPECT_EQ(serial_queue_capacity(&p.driver), kSerialQueueLeast);
        // The first page may have fitted, or the stage after the scan found
        // no room for it either; the error comes all the same.
        long pages = 0, result = prescan(p.driver, false);
        for (; result == 0; ++pages) {
            IPage* page = nullptr;
            result = p.driver.get_image(&page);
            if (result == 0) p.driver.release_image();
        }
        EXPECT_LT(pages, 60);
        EXPECT_EQ(result, 5);
        EXPECT_EQ(errorOf(p.driver), (Sense{5, 0x55, 0, false, 0}));
    }
    EXPECT_EQ(CMsg::live(), 0);
}

// With the scan-parameter command set the prescan first sends each side's
// rescan page with the gradation left to us (gamma modes 9); a scanner
// that refuses the front's stops the prescan before anything is scanned.
TEST(Prescan, RescanPagesOfTheScanParameterCommandSet) {
    CoreRoots roots;
    Watchdog watchdog;
    VsEnableLog(1);
    KezTestModel::options().cmdversion = 1;
    {
        Probed p("sheets 1\n");
        p.engine.keepData(true);
        ASSERT_EQ(p.probe(), 0);
        configure(p.driver, {});
        EXPECT_EQ(prescan(p.driver, false), 5);
        EXPECT_FALSE(p.driver.is_prescan());
        EXPECT_EQ(imageReads(p.engine), 0);
        const std::vector<KezSim::CommandRecord> records = p.engine.records();
        ASSERT_FALSE(records.empty());
        const KezSim::CommandRecord& page = records.back().cdb[0] == 0x03 ? records[records.size() - 2] : records.back();
        EXPECT_EQ(page.cdb[0], 0xE5);
        ASSERT_GE(page.dataOut.size(), 13u);
        EXPECT_EQ(page.dataOut[11], 9);
        EXPECT_EQ(page.dataOut[12], 9);
        EXPECT_NE(roots.mainLog().find("1184 Scan"), std::string::npos);
    }
    EXPECT_EQ(CMsg::live(), 0);
}

// ---------------------------------------------------------------- capture files

namespace {

// A READ record of the command file: the block and `length` data bytes.
Bytes readRecord(unsigned char type, unsigned qualifier, unsigned long length, unsigned char fill = 0x11) {
    const Cdb c = readOf(type, length, qualifier);
    Bytes r(10 + length, fill);
    std::memcpy(r.data(), c.b, 10);
    return r;
}

Bytes operator+(const Bytes& a, const Bytes& b) {
    Bytes joined;
    joined.reserve(a.size() + b.size());
    for (const Bytes* part : {&a, &b})
        for (unsigned char byte : *part) joined.push_back(byte);
    return joined;
}

// A probed driver whose scanner-side window is `width` pixels of 8-bit gray
// at 100 dpi (JPEG when asked), and the file stage's run over index `index`.
struct FileRig {
    explicit FileRig(long width, bool jpeg = false) : probed("") {
        EXPECT_EQ(probed.probe(), 0);
        std::vector<unsigned char> w = windowBlock(0, 100, width * 12, 1200, 2);
        if (jpeg) w[40] = 0x80;
        CWindow window(setWindow().b, 10, w.data(), static_cast<long>(w.size()));
        probed.settings().store(window, CSettings::SCANNER);
        storeScan(probed.settings(), false, CSettings::SCANNER);
    }
    std::vector<CMsg*> run(long index) {
        CKezMsgQueue q;
        q.init_serial(kSerialQueueLeast);
        CSequenceCtrl ctrl(&probed.driver, nullptr);
        CFileScanSequence stage(q, &probed.driver, &ctrl, index);
        stage.proc();
        return drainBatch(q);
    }
    Probed probed;
};

long count(const std::vector<CMsg*>& msgs, std::int64_t kind) {
    long n = 0;
    for (const CMsg* m : msgs) n += m != nullptr && m->kind() == kind;
    return n;
}

const Kez::Morvi::CImg* imageIn(const std::vector<CMsg*>& msgs) {
    for (CMsg* m : msgs)
        if (m != nullptr && m->kind() == MSG_IMAGE) return static_cast<CImgMsg*>(m)->img();
    return nullptr;
}

}  // namespace

// The names take the index's low 16 bits as a signed number.
TEST(FileScan, CaptureFileNames) {
    CoreRoots roots;
    const struct {
        long index;
        const char* stem;
    } cases[] = {{5, "5"}, {65541, "5"}, {65535, "-1"}, {-1, "-1"}, {0x12348000, "-32768"}, {0, "0"}};
    for (const auto& c : cases) {
        EXPECT_EQ(CFileScanSequence::image_path(c.index), roots.tmp() + c.stem + "_img.fim") << c.index;
        EXPECT_EQ(CFileScanSequence::command_path(c.index), roots.tmp() + c.stem + "_cmd.fim") << c.index;
    }
}

// One page from the two files; the image's size fixes its height, the
// command file's data records become MSG_INFO in file order. A file that
// cannot be used ends the page with out of memory.
TEST(FileScan, ImageAndCommandFiles) {
    const Bytes readArea = readRecord(0x80, 0, 16);
    const Bytes objectPosition = {0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes end(10, 0);
    Bytes longRecord = readRecord(0x80, 1, 4000);
    longRecord.resize(30);
    const struct {
        const char* what;
        long imageBytes;  // -1: no image file
        bool commandFile;
        Bytes commands;
        std::vector<long> lengths;  // of the MSG_INFO records; the page fails when `fails`
        bool fails;
    } cases[] = {
        {"one READ of area information", 700, true, readArea + end, {16}, false},
        {"a 31h record skipped as 10 bytes", 700, true, objectPosition + readArea + end, {16}, false},
        {"records after the terminator unread", 700, true, readArea + end + readArea, {16}, false},
        {"no terminator: the end of the file", 700, true, readArea + readRecord(0x8C, 0x99, 128), {16, 128}, false},
        {"a record longer than the file ends it", 700, true, readArea + longRecord, {16}, false},
        {"a block cut short ends it", 700, true, readArea + Bytes{0x2A, 0x29, 0x40}, {16}, false},
        {"an empty command file", 700, true, {}, {}, false},
        {"not a whole number of lines", 705, true, readArea + end, {}, true},
        {"no image file", -1, true, readArea + end, {}, true},
        {"no command file", 700, false, {}, {}, true},
    };
    for (const auto& c : cases) {
        CoreRoots roots;
        VsEnableLog(1);
        FileRig rig(100);
        if (c.imageBytes >= 0) writeFile(CFileScanSequence::image_path(7), Bytes(static_cast<std::size_t>(c.imageBytes), 0x40));
        if (c.commandFile) writeFile(CFileScanSequence::command_path(7), c.commands);
        std::vector<CMsg*> msgs = rig.run(65536 + 7);
        ASSERT_FALSE(msgs.empty()) << c.what;
        EXPECT_EQ(msgs.front()->kind(), MSG_START_BATCH) << c.what;
        ASSERT_NE(msgs.back(), nullptr) << c.what;
        EXPECT_EQ(msgs.back()->kind(), MSG_END_BATCH) << c.what;
        EXPECT_EQ(count(msgs, MSG_END_INFO), 0) << c.what;
        if (c.fails) {
            EXPECT_EQ(count(msgs, MSG_ERROR), 1) << c.what;
            EXPECT_EQ(count(msgs, MSG_END_PAGE), 0) << c.what;
            for (CMsg* m : msgs) {
                if (m != nullptr && m->kind() == MSG_ERROR) {
                    EXPECT_EQ(static_cast<CErrorMsg*>(m)->sense().additional_sense_code(), 0x55) << c.what;
                }
            }
            if (c.imageBytes == 705) {
                EXPECT_NE(roots.mainLog().find("pimg->createImg() error"), std::string::npos) << c.what;
            }
        } else {
            EXPECT_EQ(count(msgs, MSG_ERROR), 0) << c.what;
            EXPECT_EQ(count(msgs, MSG_END_PAGE), 1) << c.what;
            const Kez::Morvi::CImg* img = imageIn(msgs);
            ASSERT_NE(img, nullptr) << c.what;
            EXPECT_EQ(img->info().lWidth, 100) << c.what;
            EXPECT_EQ(img->info().lHeight, 7) << c.what;
            std::vector<long> lengths;
            for (CMsg* m : msgs)
                if (m != nullptr && m->kind() == MSG_INFO) lengths.push_back(static_cast<CInfoMsg*>(m)->cmd()->data_length());
            EXPECT_EQ(lengths, c.lengths) << c.what;
            for (CMsg* m : msgs)
                if (m != nullptr && m->kind() == MSG_INFO) {
                    EXPECT_EQ(static_cast<CInfoMsg*>(m)->cmd()->data()[0], 0x11) << c.what << ": the record's data";
                    break;
                }
        }
        deleteAll(msgs);
    }
    EXPECT_EQ(CMsg::live(), 0);
}

// The descriptor decides what the image file may be: a JPEG stream is one
// band whatever its size; a window of width 0 (no line length) is refused
// before anything divides by it; a file reached through a link is never
// read.
TEST(FileScan, DescriptorsAndRefusedFiles) {
    {
        CoreRoots roots;
        FileRig rig(100, true);
        writeFile(CFileScanSequence::image_path(3), Bytes(1237, 0xD8));
        writeFile(CFileScanSequence::command_path(3), readRecord(0x80, 0, 16));
        std::vector<CMsg*> msgs = rig.run(3);
        const Kez::Morvi::CImg* img = imageIn(msgs);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->info().ulRGBOrder, Kez::JPEG_ORDER);
        EXPECT_EQ(img->info().tImageSize, 1237u);
        EXPECT_EQ(count(msgs, MSG_IMAGE), 1);
        EXPECT_EQ(count(msgs, MSG_ERROR), 0);
        deleteAll(msgs);
    }
    {
        CoreRoots roots;
        FileRig rig(0);
        writeFile(CFileScanSequence::image_path(3), Bytes(100, 1));
        writeFile(CFileScanSequence::command_path(3), {});
        std::vector<CMsg*> msgs = rig.run(3);
        EXPECT_EQ(count(msgs, MSG_IMAGE), 0);
        EXPECT_EQ(count(msgs, MSG_ERROR), 1);
        deleteAll(msgs);
    }
    {
        CoreRoots roots;
        FileRig rig(100);
        writeFile(roots.base() + "/elsewhere", Bytes(700, 1));
        fs::create_symlink(roots.base() + "/elsewhere", CFileScanSequence::image_path(3));
        writeFile(CFileScanSequence::command_path(3), {});
        std::vector<CMsg*> msgs = rig.run(3);
        EXPECT_EQ(count(msgs, MSG_IMAGE), 0);
        EXPECT_EQ(count(msgs, MSG_ERROR), 1);
        deleteAll(msgs);
    }
    EXPECT_EQ(CMsg::live(), 0);
}

// With compressed data from the scanner the job runs the file scan,
// decompression, image-processing and compression stages in that order,
// before start_ip returns and without a thread of its own.
TEST(ImageProcessingJob, FourStagesInOrderInTheCallersThread) {
    CoreRoots roots;
    Watchdog watchdog;
    VsEnableLog(1);
    const long threads = KezTest::threadsOfProcess();
    {
        FileRig rig(100, true);
        writeFile(CFileScanSequence::image_path(9), Bytes(500, 0xD8));
        writeFile(CFileScanSequence::command_path(9), readRecord(0x80, 0, 16));
        ASSERT_EQ(rig.probed.driver.start_ip(9), 0);
        EXPECT_EQ(KezTest::threadsOfProcessSettled(threads), threads);
        const std::string log = roots.mainLog();
        std::size_t at = 0;
        for (const char* line : {"CIP::start() start", "CFileScanSequence::proc() start", "CDecmpSequence::proc() start",
                                 "CIPSequence::proc() start", "CCmpSequence::proc() start", "CIP::start() end"}) {
            const std::size_t found = log.find(line, at);
            ASSERT_NE(found, std::string::npos) << line;
            at = found;
        }
        EXPECT_EQ(log.find("CBatchScan::"), std::string::npos);
        IPage* page = nullptr;
        ASSERT_EQ(rig.probed.driver.get_image(&page), 0);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->size(), 500) << "the JPEG stream as it came";
    }
    EXPECT_EQ(CMsg::live(), 0);
}

// ---------------------------------------------------------------- captures

// A capture of one sheet, made while a batch scans it: the sheet's image
// and records as the scan stage read them, the settings and the model's
// calibration state. Restored by a driver without a device and processed
// by the image-processing job, it gives the pages the batch gave, with no
// error left; so does the file object a host makes over it.
TEST(FileRoad, CaptureRestoredGivesTheBatchPages) {
    const struct {
        const char* what;
        ScanSetup2 setup;
        const char* scenario;
    } cases[] = {
        {"USB duplex", {.duplex = true, .composition = 5}, "sheets 1\n"},
        {"wireless simplex", {.jpeg = true, .composition = 5}, "sheets 1\nwireless 1\n"},
    };
    for (const auto& c : cases) {
        CoreRoots roots;
        Watchdog watchdog;
        KezTestModel::options().mixedImage = !c.setup.jpeg;
        std::vector<Bytes> scanned;
        {
            Probed p(c.scenario);
            RecordingDevice recorder(p.sti, p.engine);
            p.record.pSti = &recorder;
            ASSERT_EQ(p.probe(), 0) << c.what;
            configure(p.driver, c.setup);
            recorder.recording = true;
            ASSERT_EQ(scan(p.driver, c.setup.duplex), 0) << c.what;
            long result = 0;
            scanned = readPages(p.driver, result);
            p.driver.abort();
            recorder.recording = false;
            ASSERT_EQ(scanned.size(), c.setup.duplex ? 2u : 1u) << c.what;
            ASSERT_FALSE(recorder.image.empty()) << c.what;
            ASSERT_NO_FATAL_FAILURE(writeCapture(p.driver, recorder, 4)) << c.what;
        }
        ASSERT_NO_FATAL_FAILURE(expectCaptureGives(4, scanned, c.what));
        ASSERT_NO_FATAL_FAILURE(expectFileObjectGives(4, scanned, c.what));
        EXPECT_EQ(CMsg::live(), 0) << c.what;
    }
}

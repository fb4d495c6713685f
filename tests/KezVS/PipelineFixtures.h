// Fixtures of the pipeline's tests: a watchdog that fails a hang, a probed
// driver with the scan settings a test picks, scripted message streams
// (bands whose rows carry their line number, information records) and a
// stage run on its own thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Command/ScanMode.h"
#include "Command/StreamCmd.h"
#include "Core/Messages.h"
#include "Core/MidSequence.h"
#include "Core/SequenceCtrl.h"
#include "Kez/Img.h"
#include "ProbedDriver.h"
#include "support/Watchdog.h"

namespace KezTest {

// The settings of a scan, filed into a probed driver.
struct ScanSetup {
    bool appDuplex = false;
    bool scannerDuplex = false;
    bool folio = false;
    long maxAhead = 0;
    long compression = 0;  // 0 none, 0x80 JPEG
    long quality = 80;
};

struct PipelineDriver {
    explicit PipelineDriver(const ScanSetup& setup = {}) : probed("") {
        EXPECT_EQ(probed.probe(), 0);
        apply(setup);
    }
    void apply(const ScanSetup& setup) {
        CSettings& s = probed.settings();
        storeScan(s, setup.appDuplex, CSettings::APPLICATION);
        storeScan(s, setup.scannerDuplex, CSettings::SCANNER);
        CScanMode mode(CScanMode::SCAN_MODE);
        mode.folio(setup.folio);
        s.store(mode, CSettings::APPLICATION);
        CScanMode mode2(CScanMode::SCAN_MODE2);
        mode2.max_ahead_pages(setup.maxAhead);
        s.store(mode2, CSettings::APPLICATION);
        std::vector<unsigned char> w = windowBlock(0, 300, 4000, 400, 5);
        w[40] = static_cast<unsigned char>(setup.compression);
        w[41] = static_cast<unsigned char>(setup.quality);
        CWindow window(setWindow().b, 10, w.data(), static_cast<long>(w.size()));
        s.store(window, CSettings::APPLICATION);
    }
    CKezDriver* driver() { return &probed.driver; }

    Probed probed;
};

// A band of `height` 8-bit lines of `spp` samples whose every byte of line
// y holds (first + y) & 0xFF; `order` 1 stores colour as planes.
inline Kez::Morvi::CImg* bandOf(long width, long height, long first, long spp = 3,
                                std::uint64_t order = Kez::PIXEL_ORDER) {
    auto* img = new Kez::Morvi::CImg;
    EXPECT_TRUE(img->createImg(width, height, 8, spp, order, 300, 300));
    const Kez::tagIMAGEINFO& d = img->info();
    auto* p = static_cast<unsigned char*>(d.lpImage);
    const long rows = static_cast<long>(img->storedRows());
    for (long r = 0; r < rows; ++r) {
        const long line = order == Kez::LINE_ORDER && spp == 3 ? r / 3 : r;
        std::memset(p + r * d.lSync, static_cast<int>((first + line) & 0xFF), static_cast<std::size_t>(d.lSync));
    }
    return img;
}

// True when every line y of the page holds (first + y) & 0xFF.
inline bool linesNumbered(const Kez::Morvi::CImg& page, long first) {
    const Kez::tagIMAGEINFO& d = page.info();
    const auto* p = static_cast<const unsigned char*>(d.lpImage);
    const long rowBytes = static_cast<long>(Kez::Morvi::CImg::calcMinSync(d.lWidth, d.lBps, d.lSpp, 0));
    for (long y = 0; y < d.lHeight; ++y)
        for (long x = 0; x < rowBytes; ++x)
            if (p[y * d.lSync + x] != static_cast<unsigned char>((first + y) & 0xFF)) return false;
    return true;
}

// An information record: a READ answer of this data type and qualifier.
inline CStreamCmd* infoOf(long type, long qualifier) { return new CStreamCmd(type, qualifier); }

// One side image of a sheet as the scan stage writes it, without the
// sheet's MSG_END_PAGE: `bands` bands of `lines` lines, numbered from 0.
inline void pushSide(CKezMsgQueue& q, int side, long width, int bands, long lines, int infos, long spp = 3,
                     std::uint64_t order = Kez::PIXEL_ORDER) {
    q.push(new CStartPageMsg(side));
    q.push(new CStartImgMsg(side));
    for (int b = 0; b < bands; ++b) q.push(new CImgMsg(bandOf(width, lines, b * lines, spp, order)));
    q.push(new CMsg(MSG_END_IMAGE));
    q.push(new CMsg(MSG_START_INFO));
    for (int i = 0; i < infos; ++i) q.push(new CInfoMsg(infoOf(CStreamCmd::AREA_INFORMATION, i)));
    q.push(new CMsg(MSG_END_INFO));
}

// Pops messages up to MSG_END_BATCH or a null (included).
inline std::vector<CMsg*> drainBatch(CKezMsgQueue& q) {
    std::vector<CMsg*> out;
    for (;;) {
        CMsg* msg = nullptr;
        q.pop(msg);
        out.push_back(msg);
        if (msg == nullptr || msg->kind() == MSG_END_BATCH) return out;
    }
}

inline std::vector<std::int64_t> kindsOf(const std::vector<CMsg*>& msgs) {
    std::vector<std::int64_t> kinds;
    for (const CMsg* m : msgs) kinds.push_back(m != nullptr ? m->kind() : -1);
    return kinds;
}

inline void deleteAll(std::vector<CMsg*>& msgs) {
    for (CMsg* m : msgs) delete m;
    msgs.clear();
}

}  // namespace KezTest

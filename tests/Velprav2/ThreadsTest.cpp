// The layer from two threads at once, as the batch pipeline's stages call
// it: each thread's calls are a session of their own, and the engine works
// on the calling thread only. The program runs without OMP_THREAD_LIMIT in
// its environment, and under the thread sanitizer (scripts/test.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <velprav2.h>

#include "MorviZeddik/Rotate90x.h"
#include "support/RealPages.h"
#include "support/TempRoots.h"
#include "support/ProcessThreads.h"

namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One thread's work: the page turned clockwise by `turn`, its direction
// asked, then a searchable document of it written; twice, so that the two
// threads' sessions open and close among each other's calls.
struct Work {
    int turn = 0;
    Kez::Morvi::CImg page;
    std::string pdf;
    std::vector<int> codes;
    std::vector<int> directions;
    long threadsSeen = 0;

    void run(std::atomic<int>& ready) {
        const Kez::tagIMAGEINFO& d = page.info();
        const VELIMAGE rec{d.lpImage,
                           static_cast<std::int32_t>(d.lSync),
                           static_cast<std::int32_t>(d.lWidth),
                           static_cast<std::int32_t>(d.lHeight),
                           static_cast<std::int32_t>(d.lXResolution),
                           static_cast<std::int32_t>(d.lYResolution),
                           VEL_KIND_BINARY,
                           0,
                           {},
                           0};
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        for (int round = 0; round < 2; ++round) {
            std::int32_t direction = -1;
            codes.push_back(VELC_exmodeset(VEL_MODE_DETECT, 3, 0));
            codes.push_back(VELC_exopen(nullptr, VEL_OPEN_DETECT, 0));
            codes.push_back(VELD_spdetect(&rec, &direction, nullptr));
            codes.push_back(VELC_exclose(0));
            directions.push_back(direction);
            codes.push_back(VELC_exmodeset(VEL_MODE_PDF, 3, 0));
            codes.push_back(VELC_exopen(pdf.c_str(), VEL_OPEN_TEXT, 0));
            codes.push_back(VELC_spmake(&rec, 0));
            codes.push_back(VELC_exclose(0));
        }
        threadsSeen = KezTest::threadsOfProcess();
    }
};

}  // namespace

TEST(Velprav2Threads, TwoPagesOnTwoThreadsEachInASessionOfItsOwn) {
    if (KezTest::realPagesDir().empty()) GTEST_SKIP() << "the shared real pages are not there";
    Kez::Morvi::CImgFile text;
    std::string why;
    ASSERT_TRUE(KezTest::loadRealBinaryTop(KezTest::kRealPages[0], 1400, text, why)) << why;
    KezTest::TempRoots roots;
    Work works[2];
    const int turns[2] = {90, 270};
    for (int i = 0; i < 2; ++i) {
        works[i].turn = turns[i];
        works[i].page = text;
        ASSERT_TRUE(Kez::Morvi::CRotate90x::rotate(works[i].page, turns[i]));
        works[i].pdf = roots.tmp() + "turned" + std::to_string(turns[i]) + ".pdf";
    }

    // A thread started and ended first: a helper thread the runtime starts
    // with the first thread (the thread checker's own) is then counted.
    std::thread([] {}).join();
    // That thread's entry can outlast its join by a moment (see
    // threadsOfProcessSettled): the count is taken once it has left.
    const long before = KezTest::threadsOfProcessSettled(1);
    std::atomic<int> ready{0};
    std::thread first([&] { works[0].run(ready); });
    std::thread second([&] { works[1].run(ready); });
    first.join();
    second.join();

    for (const Work& w : works) {
        SCOPED_TRACE(w.turn);
        EXPECT_EQ(w.codes, std::vector<int>(16, VEL_OK));
        EXPECT_EQ(w.directions, std::vector<int>(2, w.turn));
        const std::string pdf = contents(w.pdf);
        EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
        EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
        // The two workers and nothing of the engine's.
        EXPECT_LE(w.threadsSeen, before + 2);
    }
    EXPECT_EQ(KezTest::threadsOfProcessSettled(before), before);
}

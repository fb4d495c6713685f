// The simulated Pavik scanner behind a probed driver, for the glue's
// tests: the fixture PavikSim (a driver probed through the simulator, its
// windows and pages filed through the driver, a batch run through the
// model's scan stage) and the sides a batch hands on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Command/BasicCommands.h"
#include "Command/ScanParam.h"
#include "Command/StreamCmd.h"
#include "Core/Device.h"
#include "Core/Messages.h"
#include "Core/ScanSequence.h"
#include "Core/SequenceCtrl.h"
#include "MorviPavik/PatchSearch.h"
#include "PageFile.h"
#include "PavikFixtures.h"
#include "Pavik_Morvi/ScannerInformationPavik.h"
#include "QZChip_Morvi/MorviCtrlQZChip.h"
#include "SimScanner/Engine.h"
#include "SimScanner/Sides.h"
#include "SimScanner/StiAdapter.h"
#include "support/RawImage.h"

using namespace KezPavikTest;
using Bytes = std::vector<unsigned char>;
using Kez::Morvi::CImg;

namespace {

Bytes bytesOf(const CImg& image) {
    const auto* p = static_cast<const unsigned char*>(image.info().lpImage);
    return p == nullptr ? Bytes{} : Bytes(p, p + image.info().tImageSize);
}

// One side of a batch as the scan stage handed it on.
struct SideSeen {
    long side = -1;
    std::vector<std::unique_ptr<CImg>> bands;
    std::vector<std::unique_ptr<CStreamCmd>> infos;
    Bytes joined() const {
        Bytes out;
        for (const auto& b : bands) {
            const Bytes part = bytesOf(*b);
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }
    const CStreamCmd* info(long type, long qualifier) const {
        for (const auto& s : infos)
            if (s->cdb()[2] == type && (s->cdb()[4] << 8 | s->cdb()[5]) == qualifier) return s.get();
        return nullptr;
    }
};

// The chip-family control with the operations a model supplies left empty.
class TestChip : public CMorviCtrlQZChip {
public:
    using CMorviCtrlQZChip::CMorviCtrlQZChip;
    void init_decmp() override {}
    void init1(void*) override {}
    void init2(void*) override {}
    bool FolioFilter(void*, void*) override { return false; }
    bool NormalFilter(void*, void*) override { return false; }
    void set_paper_length(SIDE_TYPE, CStreamCmd*) override {}
    void set_margin(SIDE_TYPE, CStreamCmd*) override {}
    void get_4points(SIDE_TYPE, CStreamCmd*, CStreamCmd*) override {}
    void get_papersize(SIDE_TYPE, CStreamCmd*, CStreamCmd*) override {}
    bool skip_page(SIDE_TYPE) override { return false; }
};

// The replies of one side, for the control's automatic size.
class SideInfos : public IInfos {
public:
    explicit SideInfos(const SideSeen& side) : m_side(side) {}
    CStreamCmd* find(long type, long qualifier, long) override {
        return const_cast<CStreamCmd*>(m_side.info(type, qualifier));
    }

private:
    const SideSeen& m_side;
};

// A driver probed through the simulated Pavik scanner (as pSti), every
// command's data kept in the scanner's record.
class PavikSim : public ::testing::Test {
protected:
    void start(const std::string& scenario = "") {
        engine = std::make_unique<KezSim::Engine>(pavikScenario(scenario));
        ASSERT_TRUE(engine->valid());
        engine->keepData(true);
        sti = std::make_unique<KezSim::StiAdapter>(*engine);
        record.dwSize = sizeof record;
        record.pSti = sti.get();
        driver = std::make_unique<CKezDriver>();
        ASSERT_EQ(driver->Probe(&record), 0);
        duplex(false);
    }
    void TearDown() override {
        driver.reset();
        sti.reset();
        engine.reset();
    }

    long setWindow(Bytes w) {
        const unsigned char cdb[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0};
        return driver->CommandWrite(cdb, 10, w.data(), static_cast<unsigned long>(w.size()));
    }
    long setPage(unsigned char code, unsigned char side, Bytes page) {
        const unsigned char cdb[10] = {0xE5, 0, code, 0, 0, side, 0, 0, static_cast<unsigned char>(page.size()), 0};
        return driver->CommandWrite(cdb, 10, page.data(), static_cast<unsigned long>(page.size()));
    }
    // Both windows (front and back) as one set-up.
    void windows(int dpi, long width, long length, unsigned char composition, unsigned char compression = 0,
                 unsigned char quality = 0) {
        for (unsigned char id : {0, 1}) {
            Bytes w = windowBlock(id, dpi, width, length, composition, compression);
            w[41] = quality;
            ASSERT_EQ(setWindow(w), 0);
        }
    }
    void duplex(bool on) {
        CScanCmd scan;
        scan.duplex(on);
        driver->settings()->store(scan, CSettings::SCANNER);
        driver->settings()->store(scan, CSettings::APPLICATION);
    }

    // The data of the last command `op` (of page or data type `type`) that
    // reached the scanner.
    Bytes lastOut(unsigned char op, int type = -1) const {
        Bytes out;
        for (const KezSim::CommandRecord& r : engine->commands())
            if (r.cdb[0] == op && (type < 0 || r.cdb[2] == type)) out = r.dataOut;
        return out;
    }
    // The scanner's sense after a command sent straight to it.
    KezSim::Engine::Outcome direct(std::vector<unsigned char> cdb, Bytes data, KezSim::Phase phase) {
        engine->arrive(cdb.data(), static_cast<int>(cdb.size()), phase);
        return engine->run(data.data(), static_cast<unsigned long>(data.size()));
    }

    // Runs the model's scan stage to the end of its batch; the sides it
    // handed on, and the sense of its error messages.
    std::vector<SideSeen> batch(std::vector<std::pair<long, long>>* errors = nullptr) {
        CSequenceCtrl ctrl(driver.get(), nullptr);
        ctrl.init();
        CKezMsgQueue queue;
        queue.init(1000);
        std::unique_ptr<IScanSequence> stage(driver->scanner_information()->CreateScanSequence(queue, &ctrl));
        EXPECT_NE(stage, nullptr);
        if (stage == nullptr) return {};
        std::thread scan([&] { stage->proc(); });
        std::vector<SideSeen> sides;
        for (;;) {
            CMsg* raw = nullptr;
            queue.pop(raw);
            std::unique_ptr<CMsg> msg(raw);
            if (msg == nullptr || msg->kind() == MSG_END_BATCH) break;
            if (auto* start = dynamic_cast<CStartImgMsg*>(msg.get())) {
                sides.emplace_back();
                sides.back().side = start->side();
            } else if (auto* image = dynamic_cast<CImgMsg*>(msg.get()); image != nullptr && !sides.empty()) {
                auto band = std::make_unique<CImg>();
                band->attachImg(*image->img());
                sides.back().bands.push_back(std::move(band));
            } else if (auto* info = dynamic_cast<CInfoMsg*>(msg.get()); info != nullptr && !sides.empty()) {
                // A copy of the answer (the stage's own copy carries no
                // edge information).
                const CCommand& got = *info->cmd();
                auto copy = std::make_unique<CStreamCmd>(got.cdb()[2], got.cdb()[4] << 8 | got.cdb()[5]);
                std::memcpy(copy->data(), got.data(), static_cast<std::size_t>(std::min(copy->data_length(), got.data_length())));
                sides.back().infos.push_back(std::move(copy));
            } else if (auto* error = dynamic_cast<CErrorMsg*>(msg.get()); error != nullptr && errors != nullptr) {
                errors->emplace_back(error->sense().sense_key(), error->sense().additional_sense_code() & 0xFF);
            } else if (msg->kind() == MSG_END_PAGE) {
                ctrl.release_image();
            }
        }
        scan.join();
        return sides;
    }

    // The command records of the scanner from the first `op` on, as
    // "op/type/qualifier" words (READ and SEND), else the operation code.
    std::vector<std::string> trace() const {
        std::vector<std::string> out;
        for (const KezSim::CommandRecord& r : engine->commands()) {
            char word[24];
            if (r.cdb[0] == 0x28 || r.cdb[0] == 0x2A)
                std::snprintf(word, sizeof word, "%02X/%02X/%02X", r.cdb[0], r.cdb[2], r.cdb[5]);
            else
                std::snprintf(word, sizeof word, "%02X", r.cdb[0]);
            out.push_back(word);
        }
        return out;
    }

    // The side's 1-bit lines through the chip control's decompression
    // with automatic size asked by the application; its answer.
    bool chipJoin(const SideSeen& side, long width, long lines, long sync, CImg& out) {
        CScanParam app(CScanParam::SCAN_BOTH_RESCAN, 0);
        app.autosize(1);
        driver->settings()->store(app, CSettings::APPLICATION);
        EXPECT_TRUE(driver->settings()->autosize_from_application());
        SideInfos infos(side);
        TestChip chip(driver.get());
        chip.set_infos(&infos);
        const Bytes sent = side.joined();
        CImg band, last;
        EXPECT_TRUE(band.createImg(width, lines, sync, 1, 1, Kez::PIXEL_ORDER, 100, 100));
        if (band.isNull() || sent.size() != band.info().tImageSize) return false;
        std::memcpy(band.info().lpImage, sent.data(), sent.size());
        return chip.DecompSimplexFirst(&out, &band) && chip.DecompSimplexLast(&out, &last);
    }

    Roots roots;
    std::unique_ptr<KezSim::Engine> engine;
    std::unique_ptr<KezSim::StiAdapter> sti;
    tagPROBE_INFORMATION record{};
    std::unique_ptr<CKezDriver> driver;
};

}  // namespace

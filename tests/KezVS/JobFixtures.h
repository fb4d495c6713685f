// Fixtures of the jobs a host starts and of the captures of their sheets,
// shared by every model's test program: the settings of a scan as a host
// sends them, its start (SCAN or prescan) and pages taken through
// get_image; a device recording what the scan stage reads of a sheet, the
// capture written from it, and the capture restored and processed.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Command/BasicCommands.h"
#include "Command/ScanMode.h"
#include "Core/Driver.h"
#include "Core/FileScanSequence.h"
#include "Core/KezVSLinuxClass.h"
#include "Core/Messages.h"
#include "SimFixtures.h"
#include "SimScanner/Engine.h"

namespace KezTest {

using Bytes = std::vector<unsigned char>;

struct ScanSetup2 {
    bool duplex = false;
    bool jpeg = false;     // the scanner sends a JPEG per side (wireless)
    bool flatbed = false;  // page 32h's platen bit
    bool batch = true;     // scan ahead
    int dpi = 100;
    long width = 1200;   // 1/1200 inch
    long length = 2400;  // 1/1200 inch
    unsigned char composition = 2;  // 2 gray, 5 colour
};

// SET WINDOW (both sides for duplex) and DEFINE SCAN MODE as a host sends them.
inline void configure(CKezDriver& driver, const ScanSetup2& setup) {
    for (unsigned char id = 0; id < (setup.duplex ? 2 : 1); ++id) {
        Bytes w = windowBlock(id, setup.dpi, setup.width, setup.length, setup.composition);
        if (setup.jpeg) w[40] = 0x80, w[41] = 80;
        ASSERT_EQ(driver.CommandWrite(setWindow().b, 10, w.data(), w.size()), 0);
    }
    CScanMode mode(CScanMode::SCAN_MODE);
    mode.batch(setup.batch);
    mode.duplex(setup.duplex);
    mode.platen(setup.flatbed);
    mode.I_am_in(CCommand::EXEC_WRITE);
    ASSERT_EQ(driver.CommandWrite(mode.cdb(), 6, mode.data(), static_cast<unsigned long>(mode.data_length())), 0);
}

inline long prescan(CKezDriver& driver, bool duplex) {
    CScanCmd sc;
    sc.duplex(duplex);
    return driver.Prescan(sc);
}

// SCAN through the host's entry (the SCAN processor starts the batch).
inline long scan(CKezDriver& driver, bool duplex) {
    unsigned char ids[2] = {0, 1};
    const Cdb sc = KezTest::scan(duplex ? 2 : 1);
    return driver.CommandWrite(sc.b, 6, ids, duplex ? 2 : 1);
}

inline Bytes bytesOf(IPage* page) { return Bytes(page->img(), page->img() + page->size()); }

// Pages through get_image until it fails; `result` takes that failure.
inline std::vector<Bytes> readPages(CKezDriver& driver, long& result) {
    std::vector<Bytes> pages;
    for (;;) {
        IPage* page = nullptr;
        result = driver.get_image(&page);
        if (result != 0 || page == nullptr) return pages;
        pages.push_back(bytesOf(page));
        driver.release_image();
    }
}

// READs of image data the scanner got.
inline long imageReads(const KezSim::Engine& engine) {
    long n = 0;
    for (const KezSim::CommandRecord& r : engine.records()) n += r.cdb[0] == 0x28 && r.cdb[2] == 0x00;
    return n;
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The host's device, recording for the capture what the scan stage reads
// of one sheet: the image data (as many bytes as the scanner delivered)
// and the information records, each as its command block and data. Only
// the batch's scan thread is recorded: the host's thread, which made the
// device, also reads image data when the model calibrates before a batch.
class RecordingDevice final : public ForwardingDevice {
public:
    RecordingDevice(IKezSti& inner, KezSim::Engine& engine) : ForwardingDevice(inner), m_engine(engine) {}
    ~RecordingDevice() = default;

    long ExecRead(void* cdb, void* data, unsigned long length) override {
        const auto* c = static_cast<const unsigned char*>(cdb);
        const long r = m_inner.ExecRead(cdb, data, length);
        if (!recording || std::this_thread::get_id() == m_host || c[0] != 0x28 || (r != 0 && c[2] != 0x00)) return r;
        const auto* bytes = static_cast<const unsigned char*>(data);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (c[2] == 0x00) {
            image.insert(image.end(), bytes, bytes + m_engine.records().back().delivered);
        } else if (c[2] == 0x80 || c[2] == 0xA1) {
            commands.insert(commands.end(), c, c + 10);
            commands.insert(commands.end(), bytes, bytes + length);
        }
        return r;
    }

    bool recording = false;
    Bytes image;
    Bytes commands;

private:
    KezSim::Engine& m_engine;
    std::mutex m_mutex;
    std::thread::id m_host = std::this_thread::get_id();
};

// Writes the capture of the sheet the recorder took, under `index`: its
// image and information records (the command file closed by an empty
// block), the settings and the model's calibration state.
inline void writeCapture(CKezDriver& driver, const RecordingDevice& recorder, int index) {
    writeFile(CFileScanSequence::image_path(index), recorder.image);
    Bytes commands = recorder.commands;
    commands.resize(commands.size() + 10, 0);
    writeFile(CFileScanSequence::command_path(index), commands);
    ASSERT_EQ(driver.settings()->serialize(), 0);
    driver.adjuster()->serialize();
}

// A capture restored by a driver without a device and processed by the
// image-processing job gives `scanned`, page for page, with no error left;
// then the stream's end, no page (one sheet a capture).
inline void expectCaptureGives(int index, const std::vector<Bytes>& scanned, const std::string& what) {
    CKezDriver restored;
    ASSERT_EQ(restored.Deserialize(nullptr), 0) << what;
    EXPECT_FALSE(restored.has_error()) << what << ": the agent's failed commands leave nothing";
    ASSERT_EQ(restored.start_ip(index), 0) << what;
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        IPage* page = nullptr;
        ASSERT_EQ(restored.get_image(&page), 0) << what << " page " << i;
        ASSERT_NE(page, nullptr) << what << " page " << i;
        EXPECT_TRUE(bytesOf(page) == scanned[i]) << what << " page " << i;
        EXPECT_FALSE(restored.has_error()) << what << " page " << i;
        restored.release_image();
    }
    IPage* page = nullptr;
    EXPECT_EQ(restored.get_image(&page), 0) << what;
    EXPECT_EQ(page, nullptr) << what;
}

// The same capture through the file object a host makes: its first image
// starts the job over the index it was given; the pages, each side as the
// last page's side, then no page.
inline void expectFileObjectGives(int index, const std::vector<Bytes>& scanned, const std::string& what) {
    IFileVS* made = nullptr;
    ASSERT_EQ(CreateFileVS(&made, nullptr), 0) << what;
    made->set(VS_SERIALIZATION_INDEX, index);
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        IVSImage* image = nullptr;
        ASSERT_EQ(made->image(&image), 0) << what << " page " << i;
        ASSERT_NE(image, nullptr) << what << " page " << i;
        EXPECT_TRUE(Bytes(image->image(), image->image() + image->size()) == scanned[i]) << what << " page " << i;
        EXPECT_EQ(made->get(VS_LASTPAGE_SIDE), static_cast<long>(i)) << what;
        image->Release();
    }
    IVSImage* none = nullptr;
    EXPECT_EQ(made->image(&none), 1) << what << ": the capture's one sheet, then no page";
    EXPECT_EQ(none, nullptr) << what;
    made->Release();
}

}  // namespace KezTest

/*
 * Writes fuzz input to disk and lets the capture code read it back. The first byte modulo 3 picks
 * a settings restore, a parse of the command file or a whole run of the scan stage, and bytes
 * after it become the file. The folder must be the tmp root before a path is asked for, so the
 * root guard is set up ahead of the choice. One driver is shared by the image inputs of a process,
 * and each of them stores its own window in it before the stage runs.
 */
#include "harness/CaptureHarness.h"

#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Command/StreamCmd.h"
#include "Command/Window.h"
#include "Core/Driver.h"
#include "Core/FileScanSequence.h"
#include "Core/Messages.h"
#include "Core/SequenceCtrl.h"
#include "Core/SerialJobs.h"
#include "Kez/Img.h"
#include "Kez/KezPaths.h"
#include "harness/HarnessTools.h"

namespace KezFuzz {
namespace {

namespace KezPaths = Kez::KezPaths;

constexpr std::size_t kMaxFile = 1 << 16;

// The harness's own folder, made once.
const std::string& folder() {
    static const std::string path = ownFolder("kez-capture");
    return path;
}

// The folder is the tmp root while an input runs; the roots before it
// come back after.
class Roots {
public:
    // The old roots are saved by the initialisers before the body replaces them. setRoots takes
    // both, so the etc root is passed back unchanged.
    Roots() : m_tmp(KezPaths::tmpRoot()), m_etc(KezPaths::etcRoot()) { KezPaths::setRoots(folder(), m_etc); }
    ~Roots() { KezPaths::setRoots(m_tmp, m_etc); }

private:
    std::string m_tmp, m_etc;
};

bool writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = KezPaths::openForWriting(path.c_str(), KezPaths::OpenMode::Truncate);
    if (file == nullptr) return false;
    const bool whole = size == 0 || std::fwrite(data, 1, size, file) == size;
    // fclose comes first so that the file is closed even after a short write. It also flushes, so
    // a full disk may show up only here.
    return std::fclose(file) == 0 && whole;
}

const char* settingsFile(Input& in) {
    const std::size_t size = std::min(in.left(), kMaxFile);
    // A file that could not be written says nothing about the reader, so the input is passed over
    // without a fault.
    if (!writeFile(CSettings::serialization_path(), in.rest(), size)) return nullptr;
    CSettings settings(nullptr);
    settings.deserialize();
    // Every value the restored copies give is read back.
    g_sink = settings.width_from_scanner(false) + settings.length_from_scanner(false) + settings.xdpi_from_scanner() +
             settings.ydpi_from_scanner() + settings.bps_from_scanner() + settings.spp_from_scanner() +
             settings.compression_type_from_scanner() + settings.duplex_from_scanner() + settings.mud();
    return nullptr;
}

const char* commandFile(Input& in) {
    const std::size_t size = std::min(in.left(), kMaxFile);
    if (!writeFile(CFileScanSequence::command_path(0), in.rest(), size)) return nullptr;
    CKezMsgQueue queue;
    CFileScanSequence stage(queue, nullptr, nullptr, 0);
    std::vector<std::unique_ptr<CStreamCmd>> commands;
    // Any bytes at all have to be accepted, an empty file included; a false answer is itself the
    // fault.
    if (!stage.from_file(commands)) return "the command file was not read";
    std::size_t used = 0;
    for (const auto& command : commands) {
        const unsigned char* cdb = command->cdb();
        if (cdb[0] != 0x28 && cdb[0] != 0x2A) return "a record that is no READ or SEND";
        // The transfer length is 24 bits, high byte first: 01 02 03 gives 66051.
        const long length = static_cast<long>(cdb[6]) << 16 | cdb[7] << 8 | cdb[8];
        if (command->data_length() != length) return "a command not owning its transfer length";
        used += 10 + static_cast<std::size_t>(length);
    }
    // Each record takes a 10-byte CDB and its data, so lengths 4 and 0 use 24 bytes. Bytes left
    // over after the last record are allowed.
    if (used > size) return "records beyond the file's end";
    return nullptr;
}

// A driver restored from default settings: model information, settings,
// no device. Made once.
CKezDriver* restoredDriver() {
    // The defaults are serialized before Deserialize so that the driver has them to restore. It is
    // kept for the life of the process.
    static CKezDriver* driver = [] {
        CSettings defaults(nullptr);
        defaults.serialize();
        auto* d = new CKezDriver;
        d->Deserialize(nullptr);
        return d;
    }();
    return driver->settings() != nullptr && driver->scanner_information() != nullptr ? driver : nullptr;
}

const char* imageFile(Input& in) {
    CKezDriver* driver = restoredDriver();
    if (driver == nullptr) return "no driver restored from default settings";
    // A window of random resolution, width, composition, depth and
    // compression as the scanner copy.
    std::vector<unsigned char> w(52, 0);
    // The block is an 8-byte header and a 44-byte window descriptor, 52 in all, and the header
    // carries the descriptor's length.
    w[7] = 44;
    // These 15 bytes leave the input before the file size is taken below, so they are not part of
    // the image.
    for (int i : {10, 11, 12, 13, 22, 23, 24, 25, 26, 27, 28, 29, 33, 34, 40}) w[static_cast<std::size_t>(i)] = in.byte();
    w[22] = 0, w[23] &= 0x01;  // at most 131071 units wide
    const unsigned char cdb[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0};
    CWindow window(cdb, 10, w.data(), 52);
    driver->settings()->store(window, CSettings::SCANNER);
    const std::size_t size = std::min(in.left(), kMaxFile);
    if (!writeFile(CFileScanSequence::image_path(0), in.rest(), size)) return nullptr;
    static const unsigned char end[10] = {};
    // One zeroed 10-byte record replaces what an earlier command-file input may have left at this
    // path.
    if (!writeFile(CFileScanSequence::command_path(0), end, sizeof end)) return nullptr;

    CKezMsgQueue queue;
    // proc runs to its end on this thread before the loop below takes a message out, so the queue
    // is made ready for serial use first.
    queue.init_serial(kSerialQueueLeast);
    CSequenceCtrl ctrl(driver, nullptr);
    CFileScanSequence stage(queue, driver, &ctrl, 0);
    stage.proc();
    const char* fault = "the stream did not end";
    bool image = false, error = false;
    while (queue.size() > 0) {
        CMsg* msg = nullptr;
        queue.pop(msg);
        if (msg == nullptr || msg->kind() == MSG_END_BATCH) fault = nullptr;
        if (msg != nullptr && msg->kind() == MSG_ERROR) error = true;
        if (msg != nullptr && msg->kind() == MSG_IMAGE) {
            image = true;
            const Kez::Morvi::CImg* img = static_cast<CImgMsg*>(msg)->img();
            if (img == nullptr || img->info().tImageSize != size) fault = "the page is not the whole file";
        }
        // A popped message belongs to this loop; deleting a null one does nothing.
        delete msg;
    }
    if (fault == nullptr && image == error) fault = "neither a page nor an error";
    return fault;
}

}  // namespace

const char* runCaptureFiles(const std::uint8_t* data, std::size_t size) {
    installSink();
    Input in(data, size);
    const Roots roots;
    switch (in.byte() % 3) {
    case 0: return settingsFile(in);
    case 1: return commandFile(in);
    default: return imageFile(in);
    }
}

}  // namespace KezFuzz

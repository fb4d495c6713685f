/*
 * Replays one captured page from disk into the output queue in place of a live scan. proc() drives
 * it: it announces the batch, page and image, loads and pushes the image, then reads the command
 * file and pushes its records. Both readers find their file through m_index and return false on
 * failure, which proc() turns into an out-of-memory sense. The image goes out before the command
 * file is opened, so a missing command file is reported after the image. A failed read or
 * allocation still leaves an end of batch, or a null, at the end of the stream.
 */
#include "Core/FileScanSequence.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "Command/StreamCmd.h"
#include "Core/Driver.h"
#include "Core/Log.h"
#include "Core/Messages.h"
#include "Kez/Img.h"
#include "Kez/KezPaths.h"
#include "Kez/KezTypes.h"

namespace {

constexpr const char* kFile = "ScanSequence";
constexpr std::size_t kBlock = 10;

// The cast through uint16_t to int16_t makes the number wrap: index 32768 gives "-32768_img.fim".
// That is the longest name possible with these kinds, 14 characters, so the buffer of 32 holds it.
std::string pathOf(long index, const char* kind) {
    const int low = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned long>(index) & 0xFFFF));
    char name[32];
    std::snprintf(name, sizeof name, "%d_%s.fim", low, kind);
    return Kez::KezPaths::tmpRoot() + name;
}

// The open file's size, or -1.
long long sizeOf(std::FILE* file) {
    struct stat st;
    if (::fstat(::fileno(file), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

// unique_ptr doesn't call its deleter on null, so a failed open needs no special case and every
// return closes an open file.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::string CFileScanSequence::image_path(long index) { return pathOf(index, "img"); }
std::string CFileScanSequence::command_path(long index) { return pathOf(index, "cmd"); }

bool CFileScanSequence::from_file(Kez::Morvi::CImg* img) {
    WriteLog("CFileScanSequence::from_file(pimg) start");
    Kez::tagIMAGEINFO info{};
    if (CScannerInformation* model = m_parent != nullptr ? m_parent->scanner_information() : nullptr)
        model->makeinfo(&info);
    const std::string name = image_path(m_index);
    WriteLog("fopen(%s)", name.c_str());
    const File file(Kez::KezPaths::openForReading(name.c_str()));
    if (file == nullptr) {
        WriteSystemErrorLog("fopen(%s, \"rb\") error %s", name.c_str(), std::strerror(errno));
        return false;
    }
    // The size is taken from the open handle, not from the name, so it belongs to the very file
    // that is read below.
    const long long size = sizeOf(file.get());
    if (size < 0 || img == nullptr) {
        WriteErrorLog("%s: no size %d %s", name.c_str(), __LINE__, kFile);
        return false;
    }
    // Set after makeinfo() has filled the descriptor, so that the file's real size is the one that
    // stands.
    info.tImageSize = static_cast<std::uint64_t>(size);
    // The height follows from the size; a descriptor without a line length
    // (a window of width 0) has none.
    const auto refuse = [&](const char* what) {
        WriteErrorLog("%s", what);
        WriteImageInfoLog(info);
        return false;
    };
    switch (info.ulRGBOrder) {
    case Kez::PIXEL_ORDER:
        if (info.lSync <= 0) return refuse("pimg->createImg() error");
        // The division rounds down: 1000 bytes at an lSync of 300 give 3 lines, and the 100 bytes
        // left over are not in the height.
        info.lHeight = static_cast<std::int64_t>(static_cast<std::uint64_t>(size) / static_cast<std::uint64_t>(info.lSync));
        break;
    case Kez::LINE_ORDER:
        // Both factors must be positive before the division by lSpp, and the last test keeps lSpp
        // * lSync below from overflowing. With lSpp 3 and lSync 100, 900 bytes give 3 lines.
        if (info.lSync <= 0 || info.lSpp <= 0 || info.lSync > INT64_MAX / info.lSpp) return refuse("pimg->createImg() error");
        info.lHeight = static_cast<std::int64_t>(static_cast<std::uint64_t>(size) /
                                                 static_cast<std::uint64_t>(info.lSpp * info.lSync));
        break;
    case Kez::JPEG_ORDER:
        info.lHeight = -1;
        info.lSync = -1;
        break;
    default:
        info.lHeight = m_parent != nullptr && m_parent->settings() != nullptr
                           ? m_parent->settings()->length_from_scanner(false)
                           : 0;
        break;
    }
    if (info.ulRGBOrder == Kez::JPEG_ORDER) {
        if (!img->createJpg(info.lWidth, info.lBps, info.lSpp, info.lXResolution, info.lYResolution, info.tImageSize) ||
            img->isNull()) {
            WriteErrorLog("pimg->createJpg() error");
            return false;
        }
    } else if (!img->createImg(info) || img->isNull()) {
        // The size must be what the descriptor's lines make.
        return refuse("pimg->createImg() error");
    }
    // The container's own size decides how much is read. If the file yields less, the image is
    // deleted so that the caller isn't left with a partly filled one.
    const std::uint64_t wanted = img->info().tImageSize;
    if (std::fread(img->info().lpImage, 1, wanted, file.get()) != wanted) {
        WriteErrorLog("%s: cut short %d %s", name.c_str(), __LINE__, kFile);
        img->deleteImg();
        return false;
    }
    WriteLog("CFileScanSequence::from_file(pimg) end");
    return true;
}

// Only a failed open returns false. A damaged record ends the loop, and the complete records
// before it stay in `commands` with a result of true.
bool CFileScanSequence::from_file(std::vector<std::unique_ptr<CStreamCmd>>& commands) {
    WriteLog("CFileScanSequence::from_file(cmds) start");
    const std::string name = command_path(m_index);
    WriteLog("fopen(%s)", name.c_str());
    const File file(Kez::KezPaths::openForReading(name.c_str()));
    if (file == nullptr) {
        WriteSystemErrorLog("fopen(%s) error %s %d:%s", name.c_str(), std::strerror(errno), __LINE__, kFile);
        return false;
    }
    const long long size = sizeOf(file.get());
    for (;;) {
        // The end of the file reads as 00h: the block is cleared first.
        unsigned char block[kBlock] = {};
        const std::size_t got = std::fread(block, 1, kBlock, file.get());
        WriteLog("0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x", block[0], block[1], block[2],
                 block[3], block[4], block[5], block[6], block[7], block[8], block[9]);
        // A block cut short by the end of the file is no record: the end.
        if (block[0] == 0x00 || got < kBlock) break;
        // Other codes add nothing to `commands`; the loop goes straight on to the next 10 bytes.
        if (block[0] != 0x28 && block[0] != 0x2A) continue;
        // Bytes 00 01 2C make 300; three bytes can't exceed 16777215, so the value fits a long.
        const long length = static_cast<long>(block[6]) << 16 | static_cast<long>(block[7]) << 8 | block[8];
        // The position is already past the block, so it marks where the data starts. In a 200-byte
        // file whose first block ends at 10, a length of 190 is accepted and 191 ends the reading,
        // before any command is built from it.
        const long position = std::ftell(file.get());
        if (size < 0 || position < 0 || length > size - position) {
            WriteErrorLog("%s: a record of %ld bytes, %lld left %d %s", name.c_str(), length,
                          size < 0 || position < 0 ? 0LL : size - position, __LINE__, kFile);
            break;
        }
        auto command = std::make_unique<CStreamCmd>(block);
        // The command's own buffer must exist and hold `length` bytes before anything is read into
        // it.
        if (length > 0 && (command->data() == nullptr || command->data_length() < length ||
                           std::fread(command->data(), 1, static_cast<std::size_t>(length), file.get()) !=
                               static_cast<std::size_t>(length))) {
            WriteErrorLog("%s: record cut short %d %s", name.c_str(), __LINE__, kFile);
            break;
        }
        commands.push_back(std::move(command));
    }
    WriteLog("CFileScanSequence::from_file(cmds) end");
    return true;
}

void CFileScanSequence::proc() {
    WriteLog("CFileScanSequence::proc() start");
    const auto push = [this](CMsg* msg) { m_queue->push_owned(msg); };
    const auto pushNoMemory = [&] {
        CSenseCmd sense;
        sense.nomemory();
        push(new CErrorMsg(sense));
    };
    try {
        push(new CMsg(MSG_START_BATCH));
        push(new CStartPageMsg(2));
        push(new CStartImgMsg(2));
        auto img = std::make_unique<Kez::Morvi::CImg>();
        if (!from_file(img.get())) {
            img.reset();
            pushNoMemory();
        } else {
            // The message is built while `img` still owns the image, so a throwing `new` frees it;
            // release() follows once the message has it.
            auto* band = new CImgMsg(img.get());
            img.release();
            push(band);
            push(new CMsg(MSG_END_IMAGE));
            push(new CMsg(MSG_START_INFO));
            // The whole command file is read before the first record is pushed.
            std::vector<std::unique_ptr<CStreamCmd>> commands;
            if (from_file(commands)) {
                for (auto& command : commands) m_queue->push_info(std::move(command));
                push(new CMsg(MSG_END_PAGE));
            } else {
                pushNoMemory();
            }
        }
    } catch (const std::bad_alloc&) {
        WriteErrorLog("no memory %d %s", __LINE__, kFile);
        // A second allocation failure is swallowed here so that the end of the batch below is
        // still sent.
        try {
            pushNoMemory();
        } catch (const std::bad_alloc&) {
        }
    }
    try {
        push(new CMsg(MSG_END_BATCH));
    } catch (const std::bad_alloc&) {
        // A null ends the stream as well.
        m_queue->push(nullptr);
    }
    WriteLog("CFileScanSequence::proc() end");
}

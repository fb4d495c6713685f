// A test TWAIN host: the source manager and an application in one object,
// in place of the source manager this machine lacks.
//
// As a manager it finds sources: it walks a folder recursively and takes
// every regular file (never a symbolic link) whose name contains ".ds" and
// that the `file` program calls "x86-64" (asked once per file and version
// of it: the answer is kept by path, inode, size and modification time);
// it loads each one, asks its
// identity with DG_CONTROL / DAT_IDENTITY / MSG_GET (the application's
// identity as origin, the Id it gives the source preset in the data),
// checks the answer (the same Id, DG_CONTROL and DG_IMAGE among the
// supported groups, protocol 1.9 or later) and unloads it again. To use a
// source it loads the file afresh, makes the same identity call, and hands
// over its own entry and memory functions with DG_CONTROL / DAT_ENTRYPOINT /
// MSG_SET. Memory handles are plain allocations of exactly the size asked
// for, so a read past a container shows under AddressSanitizer.
//
// As the application it forwards triplets to the loaded source (origin: the
// application) and keeps the messages the source calls back with. A
// callback must come as DSM_Entry(source, application, DG_CONTROL,
// DAT_NULL, message, null) with one of the four callback messages;
// anything else the source sends the manager is refused with TWRC_FAILURE.
// Callbacks are only queued, never acted on.
//
// As the application it also opens a source and scans with it
// (OpenSource, Scan, CloseSource), acting on the callbacks as they come:
// a fresh load before OPENDS, DAT_STATUS after a failed OPENDS, the
// capabilities of the scan, ENABLEDS without the source's window, and for
// each image DAT_IMAGEINFO, then memory transfers to TWRC_XFERDONE, one
// file transfer or one native transfer, and MSG_ENDXFER until Count is 0
// (after a refused or cancelled image MSG_ENDXFER, then MSG_RESET when
// Count is not 0);
// DISABLEDS, CLOSEDS and an unload. The source
// must call back MSG_XFERREADY before any image is asked for; as with the
// open-source manager, that callback may come inside the ENABLEDS call.
// Like that manager it hands its entry point (DAT_ENTRYPOINT) only to a
// source that says DF_DS2 in its identity, before OPENDS.
//
// With the source's window (ENABLEDS with ShowUI, or ENABLEDSUIONLY) the
// callbacks come later, from the window's events, on whatever thread the
// source serves its window on: the queue is locked, and the host waits for
// a callback turning the GLib main context of the process (so that a
// headless source's timers, which that context fires, run meanwhile; a
// callback wakes the context), or, with SetBlockingWaits, as an
// application without an event loop does: its thread blocked until a
// callback posts the wait, nothing turned.
//
// One host at a time may have a source loaded (the manager's entry is a
// plain function); the triplets are sent from the caller's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Halvo/Core/Base/Twain.h"

namespace Kez::TwainHost {

// The source's file-transfer request (DAT_IMAGEFILEXFER's MSG_GET): a
// length-byte name, the format, the folder as volume and directory id (both
// 0: the current folder).
struct FileRequest {
    void* name;
    TW_UINT16 reserved;
    TW_UINT16 format;
    TW_INT16 volume;
    TW_UINT16 padding1;
    TW_UINT32 directory;
    TW_UINT32 padding2;
};
static_assert(sizeof(FileRequest) == 24 && offsetof(FileRequest, format) == 10 && offsetof(FileRequest, volume) == 12 &&
              offsetof(FileRequest, directory) == 16);

// The host's application identity: Id `id`, protocol 1.9, DG_CONTROL,
// DG_IMAGE and DF_APP2, C strings.
TW_IDENTITY ApplicationIdentity(TW_UINT32 id = 1);

struct SourceEntry {
    std::string path;
    TW_IDENTITY identity;
};

// The pixel types (ICAP_PIXELTYPE) and file formats (ICAP_IMAGEFILEFORMAT)
// a scan asks for, by the numbers TWAIN gives them.
namespace PixelType {
inline constexpr TW_UINT16 kBlackWhite = 0;
inline constexpr TW_UINT16 kGray = 1;
inline constexpr TW_UINT16 kColour = 2;
}  // namespace PixelType
namespace FileFormat {
inline constexpr TW_UINT16 kTiff = 0;
inline constexpr TW_UINT16 kJpeg = 4;  // JFIF
}  // namespace FileFormat

// What a scan asks of the source.
struct ScanSettings {
    // Without the source's window, with it (ENABLEDS with ShowUI: the user
    // scans from it), or its setup sequence (ENABLEDSUIONLY: no images).
    enum class Window { None, Show, SetupOnly };
    Window window = Window::None;
    // Whether duplex, pixel type and resolution are set before ENABLEDS
    // (the transfer count, -1, always is); with a window the user may
    // choose them there instead.
    bool negotiate = true;
    bool duplex = false;
    TW_UINT16 pixelType = PixelType::kColour;  // one of PixelType
    int resolution = 300;
    bool fileTransfer = false;  // else memory, or native
    // A native transfer: each image as a device-independent bitmap in a
    // handle (ScannedImage::dib), as applications take them by default.
    bool nativeTransfer = false;
    TW_UINT16 fileFormat = FileFormat::kTiff;  // one of FileFormat
    // Names of the transferred files (in the current folder), by image index.
    std::function<std::string(int)> fileName;
    // An application that takes each image of a batch on a MSG_XFERREADY of
    // its own: after an MSG_ENDXFER that leaves images pending it waits (at
    // most 10 s, passing device events by) for that callback before asking
    // for the next image.
    bool readyForEachImage = false;
};

// One image as the host received it: the information, and the rows of a
// memory transfer (BytesPerRow each), the name of the file written, or the
// bytes of a native transfer's handle (a device-independent bitmap: its
// header, palette and rows, as a BMP file holds them after its own 14-byte
// header).
struct ScannedImage {
    TW_IMAGEINFO info{};
    TW_UINT32 bytesPerRow = 0;
    std::vector<std::uint8_t> rows;
    std::string file;
    std::vector<std::uint8_t> dib;
};

// A native transfer's bitmap as a BMP file's bytes (the file header put in
// front); empty when the bitmap's header does not describe its bytes.
std::vector<std::uint8_t> BmpFileOf(const std::vector<std::uint8_t>& dib);

class Host {
public:
    explicit Host(const TW_IDENTITY& application = ApplicationIdentity());
    ~Host();  // unloads
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The sources under `folder`, in path order. Files that look like
    // sources but fail to load or to answer are left out, each with a line
    // in `problems` when given.
    std::vector<SourceEntry> List(const std::string& folder, std::vector<std::string>* problems = nullptr);

    // Loads a source afresh (after unloading any other), checks its
    // identity and hands it the manager's entry; false with `error`.
    bool Load(const std::string& path, std::string* error = nullptr);
    void Unload();
    bool IsLoaded() const { return m_library != nullptr; }

    // Sends a triplet to the loaded source; TWRC_FAILURE when none is loaded.
    TW_UINT16 Send(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data);

    // Loads the source afresh and opens it; on refusal the condition code
    // (DAT_STATUS) in `condition`, the source unloaded.
    bool OpenSource(const std::string& path, TW_UINT16* condition = nullptr, std::string* error = nullptr);
    // CLOSEDS, then the unload; the source's answer.
    TW_UINT16 CloseSource();
    // MSG_SET of a one-value capability; the source's answer.
    TW_UINT16 SetOneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item);
    // The same with an item of its own size (a frame): the one-value's item
    // type, then the item's `size` bytes where TW_ONEVALUE's item lies.
    TW_UINT16 SetOneValue(TW_UINT16 cap, TW_UINT16 itemType, const void* item, std::size_t size);
    // Scans with an open source until the batch ends (the source left
    // open and disabled); each image goes to `sink` as it comes (false from
    // it breaks the batch off with MSG_RESET). False with `error` when the
    // source refused something, the images so far handed on.
    //
    // With a window the source is enabled with it and the host serves its
    // callbacks until the source asks to be closed (MSG_CLOSEDSREQ, or
    // MSG_CLOSEDSOK after a setup sequence): each MSG_XFERREADY's images
    // are transferred; then DISABLEDS. `patience` bounds each wait for a
    // callback (none: as long as the user takes).
    bool Scan(const ScanSettings& settings, const std::function<bool(const ScannedImage&)>& sink,
              std::string* error = nullptr,
              std::optional<std::chrono::milliseconds> patience = std::nullopt);
    // Transfers the images of a source that called MSG_XFERREADY back, to
    // Count 0 (the source back in state 5) or the sink's refusal (then
    // MSG_RESET); false with `error` when the source refused or cancelled
    // something (then MSG_ENDXFER, and MSG_RESET while images remain).
    bool TransferImages(const ScanSettings& settings, const std::function<bool(const ScannedImage&)>& sink,
                        std::string* error = nullptr);
    // Turns the process's GLib main context until a callback message is
    // queued or `timeout` has passed (none: no limit); the oldest message,
    // taken off the queue, or none on time-out.
    std::optional<TW_UINT16> WaitForCallback(std::optional<std::chrono::milliseconds> timeout);
    // Waits for callbacks blocked, turning nothing (true), or turning the
    // GLib main context (false, the default).
    void SetBlockingWaits(bool blocking) { m_blockingWaits = blocking; }
    // Runs on every callback, on the source's thread, after it was queued
    // (an application acting inside its callback); none by default.
    void SetCallbackHook(std::function<void(TW_UINT16)> hook) { m_callbackHook = std::move(hook); }
    // Asked while the host waits for a window's callbacks and after each
    // batch of the window: true ends the session's wait (an application
    // told to stop by a signal). Scan then fails with "stopped" without
    // disabling the source, whose window may be in a question of its own,
    // and Stopped() says so: the application may end without closing the
    // source, which closes itself when the application has gone.
    void SetStopCheck(std::function<bool()> stop) { m_stop = std::move(stop); }
    bool Stopped() const { return m_stopped; }
    // The condition code DAT_STATUS answers (0xFFFF when the call fails).
    TW_UINT16 Status();
    // The condition Status last answered (a failed Scan asks it).
    TW_UINT16 LastCondition() const { return m_lastCondition; }
    // Image transfers the source answered TWRC_CANCEL (its user's Cancel,
    // or an alert answered so), all sources.
    std::size_t CancelledTransfers() const { return m_cancelled; }
    // How the last window session of Scan ended: MSG_CLOSEDSOK (a setup
    // sequence's OK: its settings kept), MSG_CLOSEDSREQ (the source asked
    // to be closed: its window's Cancel or close box, or the end of a
    // batch), 0 when it did not end by the source's request.
    TW_UINT16 WindowClosedBy() const { return m_closedBy; }

    const TW_IDENTITY& Application() const { return m_application; }
    // The loaded source's identity as it answered.
    const TW_IDENTITY& Source() const { return m_source; }

    // The callback messages received so far, oldest first; the queue is emptied.
    std::vector<TW_UINT16> TakeCallbacks();
    // Triplets the source sent the manager that it refused.
    std::size_t RefusedCalls() const { return m_refused.load(); }

    // Memory handles of the manager's allocator not freed yet (all hosts).
    static std::size_t OutstandingHandles();
    // The size a handle of the manager's allocator was made with; 0 for
    // one it did not make (or freed).
    static std::size_t HandleSize(TW_HANDLE handle);
    // Frees a handle of the manager's allocator, as an application frees
    // the handles a source hands it.
    static void FreeHandle(TW_HANDLE handle);

    // The manager's entry, as the source gets it.
    static TW_UINT16 ManagerEntry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat,
                                  TW_UINT16 msg, TW_MEMREF data);

private:
    using Entry = TW_UINT16 (*)(TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF);

    // Loads one file and makes the identity call with the manager's checks;
    // the library handle (null with `error`).
    void* Open(const std::string& path, TW_UINT32 id, TW_IDENTITY& identity, Entry& entry, std::string& error);

    // Whether `path` is an x86-64 file, from the kept answer when the file
    // has not changed.
    bool LooksLikeModule(const std::string& path);

    // path -> (inode, size, modification time, the answer)
    std::map<std::string, std::tuple<std::uint64_t, std::uint64_t, std::int64_t, bool>> m_fileAnswers;
    TW_IDENTITY m_application;
    TW_IDENTITY m_source{};
    void* m_library = nullptr;
    Entry m_entry = nullptr;
    TW_UINT32 m_nextId;
    std::mutex m_callbackMutex;
    std::condition_variable m_callbackCame;
    std::vector<TW_UINT16> m_callbacks;  // under m_callbackMutex
    bool m_blockingWaits = false;
    std::function<void(TW_UINT16)> m_callbackHook;
    std::function<bool()> m_stop;
    bool m_stopped = false;
    std::atomic<std::size_t> m_refused{0};
    TW_UINT16 m_lastCondition = 0;
    std::size_t m_cancelled = 0;
    TW_UINT16 m_closedBy = 0;
    int m_imageIndex = 0;  // the next image's index in the current Scan
};

// True when `file` (run without a shell) describes the file as x86-64.
bool IsX86_64(const std::string& path);

}  // namespace Kez::TwainHost

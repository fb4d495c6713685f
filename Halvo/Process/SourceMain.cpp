// halvo-source: the data source's own process, started by the bundle's entry
// at OPENDS and ended after CLOSEDS (the model: SourceProcess.h).
//
// Its main thread is the source's one thread: it takes each triplet off the
// triplet channel, makes the data the source reads from what crossed, runs
// the triplet through the source's DS_Entry and sends the answer back. It
// turns the process's GLib main context (Qt's too, once the window or the
// progress window made an application here) between triplets, so the
// source's timers, the window and its alerts run on it as well. Triplets
// are taken at the top of that loop only: one that comes while the thread
// is inside a nested loop (a modal alert, a wait for the user or the
// scanner) waits for the loop's end, except while the source waits for the
// answer of a callback it made, when the application's triplets from inside
// that callback run at once.
//
// The callbacks go to the entry: inside a triplet on the triplet channel,
// answered before the triplet is; outside one on the event channel, not
// waited for, except a device event's, which the source holds open while
// the application's triplets from inside it run.
//
// The application's end closes the channels: at the top of the loop the
// source then runs its application-will-terminate path (DISABLEDS and
// CLOSEDS) and the process ends; inside a nested loop the modal windows are
// closed so the loop ends first. A watch on the channel ends the process a
// few seconds after the application's end whatever the main thread is doing
// (a scanner's read), so no process of the source outlives its application
// for long; the scanner lock is a file lock and goes with the process.
#include <dlfcn.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Halvo/Core/Base/DataSource.h"
#include "Halvo/Core/Base/TwainMemory.h"
#include "Halvo/Core/Connection/ButtonStatus.h"
#include "Halvo/Core/Source/DSEntry.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Process/Wire.h"
#include "Halvo/UI/Model/Application.h"
#include "Platform/Alerts.h"
#include "Platform/Bundle.h"
#include "Platform/Notifications.h"

#ifdef HALVO_SOURCE_WITH_QT
#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QWidget>

#include "Halvo/UI/Qt/QtController.h"
#endif

extern "C" int GetQZButtonStatus(std::uint64_t* status, char* device);

namespace {

using namespace HalvoProcess;

Shared g_shared{kSharedFd};
std::uint32_t g_session = 1;    // the source's session number: a new one at each DISABLEDS and CLOSEDS
int g_waits = 0;                // callbacks waiting for their answer
bool g_done = false;            // the process ends at the top of its loop
bool g_applicationGone = false;
bool g_opened = false;          // an OPENDS succeeded
int g_endingDepth = 0;          // the application's DISABLEDS or CLOSEDS runs
bool g_deferredClose = false;   // a CLOSEDS taken inside another triplet, run when that one has returned
TW_IDENTITY g_deferredCloseOrigin{};
TW_IDENTITY g_application{};    // the application, as it opened the source

#ifdef HALVO_SOURCE_WITH_QT
QEventLoop* g_topLoop = nullptr;
#endif

void Finish() {
    g_done = true;
#ifdef HALVO_SOURCE_WITH_QT
    if (g_topLoop) g_topLoop->quit();
#endif
    g_main_context_wakeup(nullptr);
}

// Whether the main thread is at the top of its loop: in no triplet, and in
// no loop turned from inside another's dispatch (a modal alert's, a wait for
// the user's, whichever toolkit turns it). `dispatching` is how many
// dispatches the caller itself is inside: 0 in a source's prepare and check,
// 1 in its dispatch. (A modal session that leaves the loop at its top, as the
// progress window's does, is no nested loop: the triplets run.)
bool AtTop(unsigned dispatching) {
    return !CDataSource::RunsTripletOnThisThread() && g_waits == 0 && g_main_depth() <= static_cast<int>(dispatching);
}

void ServeTriplet(const Header& header, const std::vector<std::uint8_t>& payload);

// The next message of a channel.
Received ReceiveFrom(int channel, Header& header, std::vector<std::uint8_t>& payload) {
    return Receive(channel, -1, header, payload);
}

// The application has gone: at the top of the loop the source ends its
// session as at the application's termination, and the process ends; in a
// nested loop the modal windows are closed so that the loop ends first.
void ApplicationGone() {
    g_applicationGone = true;
    if (!AtTop(1)) {
#ifdef HALVO_SOURCE_WITH_QT
        if (QApplication::instance()) {
            while (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
                if (QApplication::activeModalWidget() == modal) break;
            }
        }
#endif
        return;
    }
    if (CDataSource::sCurrentDataSource)
        Kez::Platform::NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification);
    Finish();
}

// Waits for a callback's answer on `channel`, serving the application's
// triplets meanwhile; the answer, or TWRC_FAILURE when the application went.
TW_UINT16 WaitForAnswer(int channel, std::vector<std::uint8_t>* answer) {
    ++g_waits;
    struct Done {
        ~Done() { --g_waits; }
    } done;
    std::vector<std::uint8_t> payload;
    for (;;) {
        pollfd fds[2] = {{kTripletFd, POLLIN, 0}, {channel, POLLIN, 0}};
        const int n = ::poll(fds, channel == kTripletFd ? 1 : 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return TWRC_FAILURE;
        const bool onEvents = channel != kTripletFd && fds[1].revents;
        const int from = onEvents ? channel : kTripletFd;
        Header header;
        if (const Received r = ReceiveFrom(from, header, payload); r != Received::Message) {
            if (std::getenv("HALVO_SOURCE_DEBUG")) std::fprintf(stderr, "[source] wait: receive %d on %d\n", int(r), from);
            g_applicationGone = true;
            return TWRC_FAILURE;
        }
        if (header.kind == Kind::CallbackAnswer && from == channel) {
            if (answer) *answer = payload;
            return header.rc;
        }
        if (header.kind == Kind::Triplet && from == kTripletFd) {
            ServeTriplet(header, payload);
            continue;
        }
        if (std::getenv("HALVO_SOURCE_DEBUG")) std::fprintf(stderr, "[source] wait: kind %d on %d\n", int(header.kind), from);
        g_applicationGone = true;
        return TWRC_FAILURE;
    }
}

// A callback to the application, by the entry: inside a triplet answered
// before it, outside one not waited for but for a device event.
TW_UINT16 CallApplication(Target target, TW_UINT16 message, const Writer& written,
                          std::vector<std::uint8_t>* answer = nullptr) {
    if (g_applicationGone) return TWRC_FAILURE;
    // The session the application is ending itself (its DISABLEDS or
    // CLOSEDS runs) asks it for nothing more: a close request or a batch
    // made meanwhile (a window's timer firing in the close's wait) is moot,
    // as one made after it is.
    if (g_endingDepth > 0 && target == Target::Manager &&
        (message == MSG_XFERREADY || message == MSG_CLOSEDSREQ || message == MSG_CLOSEDSOK))
        return TWRC_SUCCESS;
    Header header;
    header.kind = Kind::Callback;
    header.target = static_cast<std::uint16_t>(target);
    header.msg = message;
    header.session = g_session;
    const std::vector<std::uint8_t>& bytes = const_cast<Writer&>(written).bytes();
    if (CDataSource::RunsTripletOnThisThread()) {
        if (!Send(kTripletFd, header, bytes.data(), bytes.size())) return TWRC_FAILURE;
        return WaitForAnswer(kTripletFd, answer);
    }
    const bool answered = message == MSG_DEVICEEVENT || answer;
    if (answered) header.flags = kWantsAnswer;
    if (!Send(kEventFd, header, bytes.data(), bytes.size())) return TWRC_FAILURE;
    return answered ? WaitForAnswer(kEventFd, answer) : CDataSource::kAnswerToCome;
}

// The memory functions the source's handles come from: plain allocations,
// each one's size kept, so a handle the source handed over (a native
// transfer's bitmap) still tells how many bytes cross.
//
// A native transfer's bitmap is made where it crosses: while that triplet
// runs, the first handle larger than a message's inline payload lies in
// the shared file, so the page's bytes are copied once, from that file into
// the application's handle. There is one such handle at a time; it is named
// by a tag, not by its address, since the file's mapping moves when the
// file grows. Any other handle, the one of a transfer that found the place
// taken or the file unable to grow (a file-size limit), is a plain
// allocation.
//
// A set capability's container is the application's, in its process: the
// source sees a tag (kApplicationContainer) whose bytes it reads through
// TwainMemory::Read, each read asking the entry for just those bytes.
std::unordered_map<TW_HANDLE, std::size_t>& HandleSizes() {
    static auto* sizes = new std::unordered_map<TW_HANDLE, std::size_t>;
    return *sizes;
}
bool g_nativeTransferRuns = false;  // a native transfer's triplet runs
char g_sharedHandleTag;
const TW_HANDLE kSharedHandle = &g_sharedHandleTag;
std::size_t g_sharedHandleBytes = 0;
bool g_sharedHandleOut = false;
char g_applicationContainerTag;
const TW_HANDLE kApplicationContainer = &g_applicationContainerTag;

TW_HANDLE AllocateHandle(TW_UINT32 size) {
    if (g_nativeTransferRuns && !g_sharedHandleOut && size > kInlineBytes && g_shared.Reserve(size)) {
        g_sharedHandleOut = true;
        g_sharedHandleBytes = size;
        return kSharedHandle;
    }
    TW_HANDLE handle = std::malloc(size ? size : 1);
    if (handle) HandleSizes()[handle] = size;
    return handle;
}
void FreeHandle(TW_HANDLE handle) {
    if (handle == kApplicationContainer) return;
    if (handle == kSharedHandle) {
        g_sharedHandleOut = false;
        return;
    }
    HandleSizes().erase(handle);
    std::free(handle);
}
TW_MEMREF LockHandle(TW_HANDLE handle) {
    if (handle == kApplicationContainer) return nullptr;  // read through TwainMemory::Read only
    if (handle != kSharedHandle) return handle;
    return g_sharedHandleOut ? g_shared.Reserve(g_sharedHandleBytes) : nullptr;
}
void UnlockHandle(TW_HANDLE) {}
std::size_t HandleSize(TW_HANDLE handle) {
    if (handle == kSharedHandle) return g_sharedHandleOut ? g_sharedHandleBytes : 0;
    const auto found = HandleSizes().find(handle);
    return found == HandleSizes().end() ? 0 : found->second;
}

// The pass-through command's data while its triplet runs: a buffer of this
// process's for what the command writes, standing for the application's,
// which the command's reads ask the entry for.
std::uint8_t* g_passThroughData = nullptr;

// The bytes of the application's data that the source reads, asked of the
// entry as it reads them (inside the triplet that carries them).
TwainMemory::Remote ReadApplicationBytes(TW_HANDLE handle, std::size_t offset, void* out, std::size_t bytes);

// The manager's entry as the source sees it: only its callbacks are made.
TW_UINT16 ManagerEntry(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                       TW_MEMREF) {
    if (dg != DG_CONTROL || dat != DAT_NULL || !origin || !destination) return TWRC_FAILURE;
    Writer writer;
    writer.Put(*origin);
    writer.Put(*destination);
    return CallApplication(Target::Manager, msg, writer);
}

// The network record's function as the source sees it.
TW_UINT16 NetworkEntry(TW_IDENTITY* origin, TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF data) {
    if (!origin || !data) return TWRC_FAILURE;
    TW_CALLBACK callback;
    std::memcpy(&callback, data, sizeof callback);
    Writer writer;
    writer.Put(*origin);
    writer.Put(callback);
    return CallApplication(Target::Network, callback.Message, writer);
}

// An alert presenter the application exports, shown in its process.
class ApplicationAlertPresenter final : public Kez::Platform::IAlertPresenter {
public:
    explicit ApplicationAlertPresenter(std::string name) : m_name(std::move(name)) {}
    Kez::Platform::AlertAnswer present(const Kez::Platform::Alert& alert) override {
        Writer writer;
        writer.PutText(m_name);
        PutAlert(writer, alert);
        std::vector<std::uint8_t> back;
        Kez::Platform::AlertAnswer answer{Kez::Platform::AlertAnswer::kAborted, false};
        if (CallApplication(Target::Alert, 0, writer, &back) == TWRC_SUCCESS) {
            Reader reader(back);
            if (!TakeAlertAnswer(reader, answer)) answer = {Kez::Platform::AlertAnswer::kAborted, false};
        }
        return answer;
    }

private:
    std::string m_name;
};

std::shared_ptr<Kez::Platform::IAlertPresenter> FindApplicationPresenter(const std::string& name) {
    Writer writer;
    writer.PutText(name);
    std::vector<std::uint8_t> back;
    if (CallApplication(Target::AlertLookup, 0, writer, &back) != TWRC_SUCCESS) return nullptr;
    return std::make_shared<ApplicationAlertPresenter>(name);
}

TwainMemory::Remote ReadApplicationBytes(TW_HANDLE handle, std::size_t offset, void* out, std::size_t bytes) {
    Target target;
    if (handle == kApplicationContainer)
        target = Target::ContainerBytes;
    else if (g_passThroughData && handle == g_passThroughData)
        target = Target::PassThroughBytes;
    else
        return TwainMemory::Remote::NotRemote;
    if (bytes > kMostSpanBytes || !CDataSource::RunsTripletOnThisThread()) return TwainMemory::Remote::Failed;
    Writer writer;
    writer.Put(Span{offset, bytes});
    std::vector<std::uint8_t> back;
    if (CallApplication(target, 0, writer, &back) != TWRC_SUCCESS || back.size() != bytes)
        return TwainMemory::Remote::Failed;
    if (bytes) std::memcpy(out, back.data(), bytes);
    return TwainMemory::Remote::Read;
}

// A transfer's image bytes in its reply: in the shared file when they lie
// there or can be put there, else after the record (a file-size limit keeps
// the file from growing).
void PutImage(Writer& reply, const std::uint8_t* image, std::size_t bytes) {
    if (image && image == g_shared.View(bytes)) {
        reply.Put(Placed::SharedFile);
        return;
    }
    if (std::uint8_t* place = bytes > kInlineBytes ? g_shared.Reserve(bytes) : nullptr) {
        std::memcpy(place, image, bytes);
        reply.Put(Placed::SharedFile);
        return;
    }
    reply.Put(Placed::Inline);
    reply.Put(image, bytes);
}

#ifdef HALVO_SOURCE_WITH_QT
// Whether the triplet asks for the window: ShowUI, or the setup sequence.
bool AsksForTheWindow(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, const void* data) {
    if (dg != DG_CONTROL || dat != DAT_USERINTERFACE) return false;
    if (msg == MSG_ENABLEDSUIONLY) return true;
    if (msg != MSG_ENABLEDS || !data) return false;
    TW_BOOL show = 0;
    std::memcpy(&show, data, sizeof show);
    return show != 0;
}

// What needs Qt: the window, or a headless session's progress window.
bool NeedsToolkit(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, const void* data) {
    if (AsksForTheWindow(dg, dat, msg, data)) return true;
    const CDataSource* source = CDataSource::sCurrentDataSource;
    return dg == DG_CONTROL && dat == DAT_USERINTERFACE && msg == MSG_ENABLEDS && data && source &&
           source->ShowsIndicators();
}

// The process's QApplication, made when a triplet first needs it. Where
// Qt cannot open a platform here the source has no window (ENABLEDS with
// ShowUI answers TWCC_OPERATIONERROR) and stays open for a session without
// it; a triplet that asked for the window has the reason said in one line.
void MakeApplicationWhenNeeded(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, const void* data) {
    if (QApplication::instance() || !NeedsToolkit(dg, dat, msg, data)) return;
    static int argc = 1;
    static char name[] = "halvo-source";
    static char* argv[] = {name, nullptr};
    std::string why;
    if (HalvoUI::QtUI::MakeApplication(argc, argv, why)) {
        QApplication::setQuitOnLastWindowClosed(false);
    } else if (AsksForTheWindow(dg, dat, msg, data)) {
        std::fprintf(stderr, "halvo-source: the settings window cannot show: %s\n", why.c_str());
    }
}
#endif

void ServeTriplet(const Header& header, const std::vector<std::uint8_t>& payload) {
    Reader reader(payload);
    TW_IDENTITY origin{};
    reader.Take(origin);
    const TripletShape shape = ShapeOf(header.dg, header.dat);
    const bool hasData = (header.flags & kHasData) != 0;
    std::vector<std::uint8_t> record(shape.recordBytes);
    void* data = nullptr;
    TW_CAPABILITY cap{};
    TW_IMAGEMEMXFER memory{};
    std::vector<std::uint8_t> strip;  // a strip the shared file cannot hold
    TW_HANDLE native = nullptr;
    TW_PASSTHRU pass{};
    std::uint8_t command[4] = {};
    std::vector<std::uint8_t> passData;
    bool ok = reader.ok();
    bool lowMemory = false;  // no room for the strip
    if (hasData && ok) {
        switch (shape.shape) {
        case Shape::None:
            break;
        case Shape::Record:
            ok = reader.Take(record.data(), record.size());
            data = record.data();
            break;
        case Shape::Capability:
            // The application's container of a set stays in its process.
            ok = reader.Take(cap) && !reader.left();
            cap.hContainer = header.msg == MSG_SET && cap.hContainer ? kApplicationContainer : nullptr;
            data = &cap;
            break;
        case Shape::MemoryTransfer:
            ok = reader.Take(memory) && !reader.left();
            if (ok) {
                memory.Memory.TheMem = g_shared.Reserve(memory.Memory.Length);
                if (!memory.Memory.TheMem && memory.Memory.Length <= kMostPayloadBytes) {
                    try {
                        strip.resize(memory.Memory.Length ? memory.Memory.Length : 1);
                        memory.Memory.TheMem = strip.data();
                    } catch (const std::bad_alloc&) {
                    }
                }
                memory.Memory.Flags = (memory.Memory.Flags & ~TWMF_HANDLE) | TWMF_POINTER;
                ok = memory.Memory.TheMem != nullptr;
                lowMemory = !ok;
            }
            data = &memory;
            break;
        case Shape::NativeTransfer:
            data = &native;
            break;
        case Shape::PassThrough:
            // The command, when it is four bytes; the data's room here, for
            // what the command writes, its reads asked of the entry.
            ok = reader.Take(pass);
            if (ok && pass.pCommand && pass.CommandBytes == 4) {
                ok = reader.Take(command, sizeof command);
                pass.pCommand = command;
            } else if (pass.pCommand) {
                pass.pCommand = command;
            }
            ok = ok && !reader.left();
            if (ok && pass.pData) {
                try {
                    passData.assign(std::min<std::size_t>(std::max<TW_UINT32>(pass.DataBytes, 1), kMostSpanBytes), 0);
                    pass.pData = passData.data();
                } catch (const std::bad_alloc&) {
                    ok = false;
                    lowMemory = true;
                }
            }
            data = &pass;
            break;
        case Shape::FileTransfer:
            break;
        }
    }
    SImageFileXferRequest fileRequest{};
    std::vector<std::uint8_t> fileName;
    if (ok && shape.shape == Shape::FileTransfer) {
        // The application's current folder, where the file goes, then the
        // request and its length-byte name.
        std::uint32_t length = 0;
        const std::uint8_t* folder = reader.Take(length) ? reader.Skip(length) : nullptr;
        ok = folder && (length == 0 || ::chdir(std::string(reinterpret_cast<const char*>(folder), length).c_str()) == 0);
        if (ok && hasData) {
            ok = reader.Take(fileRequest);
            if (ok && fileRequest.FileName) {
                std::uint8_t count = 0;
                ok = reader.Take(count);
                fileName.assign(1, count);
                fileName.resize(1u + count);
                ok = ok && reader.Take(fileName.data() + 1, count);
                fileRequest.FileName = fileName.data();
            }
            data = &fileRequest;
        }
    }
    const bool opens = header.dg == DG_CONTROL && header.dat == DAT_IDENTITY && header.msg == MSG_OPENDS;
    if (opens && data) {
        // A network record's function becomes the entry's forwarder.
        auto* identity = static_cast<TW_IDENTITY*>(data);
        std::uint32_t tag = 0;
        auto* family = reinterpret_cast<std::uint8_t*>(identity->ProductFamily);
        std::memcpy(&tag, family + kNetworkRecordTagAt, sizeof tag);
        if (static_cast<std::uint8_t>(identity->Manufacturer[0]) == 32 && tag == kNetworkRecordTag) {
            const DSMENTRYPROC forwarder = &NetworkEntry;
            std::memcpy(family + kNetworkRecordEntryAt, &forwarder, sizeof forwarder);
        }
        g_application = origin;
    }

    TW_UINT16 rc = TWRC_FAILURE;
    TW_UINT16 condition = TWCC_SUCCESS;
    const bool closes = header.dg == DG_CONTROL && header.dat == DAT_IDENTITY && header.msg == MSG_CLOSEDS;
    if (ok && closes && CDataSource::RunsTripletOnThisThread()) {
        // A CLOSEDS from inside a callback another triplet made: the source's
        // object is still on the stack, so it closes once that triplet has
        // returned; the close itself succeeds in any state.
        g_deferredClose = true;
        g_deferredCloseOrigin = origin;
        rc = TWRC_SUCCESS;
    } else if (!ok) {
        if (std::getenv("HALVO_SOURCE_DEBUG")) std::fprintf(stderr, "[source] %u/%u/%u refused: %zu bytes\n", header.dg, header.dat, header.msg, payload.size());
        condition = lowMemory ? TWCC_LOWMEMORY : TWCC_BADVALUE;
    } else {
#ifdef HALVO_SOURCE_WITH_QT
        MakeApplicationWhenNeeded(header.dg, header.dat, header.msg, data);
#endif
        // A nested triplet (from a callback this one made) is no native
        // transfer of its own unless it is one.
        const bool outerNative = g_nativeTransferRuns;
        std::uint8_t* const outerPassThrough = g_passThroughData;
        g_nativeTransferRuns = shape.shape == Shape::NativeTransfer;
        if (shape.shape == Shape::PassThrough) g_passThroughData = passData.empty() ? nullptr : passData.data();
        const bool ends = closes || (header.dg == DG_CONTROL && header.dat == DAT_USERINTERFACE &&
                                     header.msg == MSG_DISABLEDS);
        g_endingDepth += ends ? 1 : 0;
        rc = DS_Entry(&origin, header.dg, header.dat, header.msg, data);
        g_endingDepth -= ends ? 1 : 0;
        g_nativeTransferRuns = outerNative;
        g_passThroughData = outerPassThrough;
        if (std::getenv("HALVO_SOURCE_DEBUG")) std::fprintf(stderr, "[source] %u/%u/%u -> %u (%u)\n", header.dg, header.dat, header.msg, rc, CDataSource::sCurrentDataSource ? CDataSource::sCurrentDataSource->GetConditionCode() : 0);
        if (rc == TWRC_FAILURE && CDataSource::sCurrentDataSource)
            condition = static_cast<TW_UINT16>(CDataSource::sCurrentDataSource->GetConditionCode());
    }

    Writer reply;
    if (ok && hasData) {
        switch (shape.shape) {
        case Shape::None:
        case Shape::FileTransfer:
            break;
        case Shape::Record:
            reply.Put(record.data(), record.size());
            break;
        case Shape::Capability: {
            TW_HANDLE made = cap.hContainer != kApplicationContainer ? cap.hContainer : nullptr;
            reply.Put(cap);
            if (made) {
                const std::size_t bytes = HandleSize(made);
                const void* place = TwainMemory::Lock(made);
                if (place && bytes) reply.Put(place, bytes);
                TwainMemory::Unlock(made);
                TwainMemory::Free(made);
            }
            break;
        }
        case Shape::MemoryTransfer:
            reply.Put(memory);
            if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE)
                PutImage(reply, static_cast<const std::uint8_t*>(memory.Memory.TheMem),
                         std::min<std::size_t>(memory.BytesWritten, memory.Memory.Length));
            break;
        case Shape::NativeTransfer: {
            // The bitmap is in the shared file already, or is put there, or
            // after the reply's record.
            std::uint64_t bytes = native ? HandleSize(native) : 0;
            const auto* image = static_cast<const std::uint8_t*>(native ? TwainMemory::Lock(native) : nullptr);
            if (!image || bytes > kMostPayloadBytes) bytes = 0;
            if (native && !bytes && rc == TWRC_XFERDONE) {
                rc = TWRC_FAILURE;
                condition = TWCC_LOWMEMORY;
            }
            reply.Put(bytes);
            if (bytes) PutImage(reply, image, static_cast<std::size_t>(bytes));
            if (native) {
                TwainMemory::Unlock(native);
                TwainMemory::Free(native);
            }
            break;
        }
        case Shape::PassThrough:
            // What the command wrote: as many bytes as it says, when they
            // fit the application's room.
            reply.Put(pass);
            if (rc == TWRC_SUCCESS && pass.pData && pass.DataBytesXfered <= pass.DataBytes &&
                pass.DataBytesXfered <= passData.size())
                reply.Put(passData.data(), pass.DataBytesXfered);
            break;
        }
    }

    const bool disables = header.dg == DG_CONTROL && header.dat == DAT_USERINTERFACE && header.msg == MSG_DISABLEDS;
    if (rc == TWRC_SUCCESS && (closes || disables)) ++g_session;  // its callbacks not yet made are dropped

    Header answer;
    answer.kind = Kind::Reply;
    answer.rc = rc;
    answer.condition = condition;
    answer.session = g_session;
    const bool sent = Send(kTripletFd, answer, reply.bytes().data(), reply.bytes().size());
    if (!sent) {
        if (std::getenv("HALVO_SOURCE_DEBUG")) std::fprintf(stderr, "[source] reply not sent\n");
        g_applicationGone = true;
    }
    if (opens && rc == TWRC_SUCCESS) g_opened = true;
    // A session's end hands the free pages of every heap back to the system,
    // after the answer, so the application does not wait for it: the
    // reader's, the processing and the toolkit's threads each free into a
    // heap of their own, whose free pages stayed resident (with the progress
    // window, some 12 MB more after 200 batches of two sheets than after 20).
    if (disables && rc == TWRC_SUCCESS) ::malloc_trim(0);
    if ((closes && rc == TWRC_SUCCESS) || (opens && rc != TWRC_SUCCESS && !g_opened)) Finish();
    if (g_deferredClose && !CDataSource::RunsTripletOnThisThread()) {
        g_deferredClose = false;
        DS_Entry(&g_deferredCloseOrigin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr);
    }
}

// The triplet channel at the top of the loop; watched for its end only
// while the main thread is inside a nested loop.
struct ChannelSource {
    GSource source;
    gpointer tag;
    bool watching;  // the channel's input asked for
};

gboolean Prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    auto* channel = reinterpret_cast<ChannelSource*>(source);
    const bool top = AtTop(0);
    // Changed only when it changes: each change wakes the context, which
    // would turn at once again, for good.
    if (channel->tag && top != channel->watching) {
        g_source_modify_unix_fd(source, channel->tag, top ? GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR) : GIOCondition(0));
        channel->watching = top;
    }
    return top && g_applicationGone;
}

gboolean Check(GSource* source) {
    auto* channel = reinterpret_cast<ChannelSource*>(source);
    return (channel->tag && g_source_query_unix_fd(source, channel->tag) != 0) || (g_applicationGone && AtTop(0));
}

gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
    auto* channel = reinterpret_cast<ChannelSource*>(source);
    const GIOCondition got = channel->tag ? g_source_query_unix_fd(source, channel->tag) : GIOCondition(0);
    // The end of the channel shows even while nothing is asked of it.
    if ((got & (G_IO_HUP | G_IO_ERR)) && !(got & G_IO_IN)) g_applicationGone = true;
    if (g_applicationGone) {
        if (channel->tag) g_source_remove_unix_fd(source, channel->tag);
        channel->tag = nullptr;
        ApplicationGone();
        return G_SOURCE_CONTINUE;
    }
    if (!(got & G_IO_IN) || !AtTop(1)) return G_SOURCE_CONTINUE;
    Header header;
    std::vector<std::uint8_t> payload;
    if (ReceiveFrom(kTripletFd, header, payload) == Received::Message && header.kind == Kind::Triplet) {
        ServeTriplet(header, payload);
    } else {
        g_applicationGone = true;
    }
    if (g_applicationGone) ApplicationGone();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs g_channelFuncs = {&Prepare, &Check, &Dispatch, nullptr, nullptr, nullptr};

// Whatever the main thread is doing, the process ends a few seconds after
// the application's: a scanner read may hold the main thread that long.
void WatchApplication() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pollfd channel{kEventFd, 0, 0};
    while (::poll(&channel, 1, -1) < 0 && errno == EINTR) {
    }
    // The main thread notices the end at the top of its loop and ends the
    // session itself; this only bounds how long that may take.
    ::poll(nullptr, 0, 4000);
    ::_exit(0);
}

// A file a timer of the loop rewrites every `periodMs` with the line `line`
// makes (its argument: how many times the timer has fired), when the
// variable `variable` names one: the loop's view for a test or a benchmark.
void WriteEveryTurn(const char* variable, guint periodMs, int (*line)(char* text, std::size_t size, std::uint64_t fired)) {
    const char* path = std::getenv(variable);
    if (!path || !*path) return;
    const int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) return;
    struct Writer {
        int file;
        int (*line)(char*, std::size_t, std::uint64_t);
        std::uint64_t fired;
    };
    g_timeout_add(periodMs, [](gpointer data) -> gboolean {
        auto* writer = static_cast<Writer*>(data);
        char text[80];
        const int length = writer->line(text, sizeof text, ++writer->fired);
        [[maybe_unused]] const ssize_t written = ::pwrite(writer->file, text, static_cast<std::size_t>(length), 0);
        return G_SOURCE_CONTINUE;
    }, new Writer{file, line, 0});  // lives as long as the process
}

// A test's watch on the main loop (tests/HalvoWindow's turning host): with
// HALVO_SOURCE_TURNS naming a file, how many times the timer has fired,
// every 10 ms, so that the test sees the loop turn while a triplet waits
// for the scanner.
void WriteTurnsForATest() {
    WriteEveryTurn("HALVO_SOURCE_TURNS", 10, [](char* text, std::size_t size, std::uint64_t fired) {
        return std::snprintf(text, size, "%020" PRIu64 "\n", fired);
    });
}

// A benchmark's view of the heap (bench/Halvo/SourceMemoryBench.cpp): with
// HALVO_SOURCE_HEAP naming a file, every 20 ms how many times the timer has
// fired, the bytes malloc has handed out and not taken back (all arenas,
// and its own mappings) and the process's id, so that a benchmark sees this
// process's heap after each session.
void WriteHeapForABenchmark() {
    WriteEveryTurn("HALVO_SOURCE_HEAP", 20, [](char* text, std::size_t size, std::uint64_t fired) {
        const struct mallinfo2 heap = ::mallinfo2();
        return std::snprintf(text, size, "%020" PRIu64 " %020zu %010ld\n", fired, heap.uordblks + heap.hblkhd,
                             static_cast<long>(::getpid()));
    });
}

#ifdef HALVO_SOURCE_WITH_QT
// A test's hands on the window (tests/HalvoWindow/ProbeModule.cpp): with
// HALVO_SOURCE_TEST_PROBE naming a module, that module is loaded before
// the first triplet; it does nothing until the process makes its
// QApplication. No such module is part of the bundle.
void LoadProbeForATest() {
    const char* path = std::getenv("HALVO_SOURCE_TEST_PROBE");
    if (!path || !*path) return;
    if (!::dlopen(path, RTLD_NOW | RTLD_LOCAL)) std::fprintf(stderr, "halvo-source: %s\n", ::dlerror());
}
#endif

// The panel button's query for the bundle's export (Wire.h).
int AnswerButtonStatus(const char* word, const char* text) {
    std::uint64_t status = std::strtoull(word, nullptr, 16);
    std::vector<char> device(std::max<std::size_t>(std::strlen(text) + 1, 9), '\0');
    std::memcpy(device.data(), text, std::strlen(text));
    const int rc = GetQZButtonStatus(&status, device.data());
    std::printf("%d %" PRIx64 " ", rc, status);
    for (int i = 0; i < 8; ++i) std::printf("%02x", static_cast<unsigned char>(device[static_cast<std::size_t>(i)]));
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], kButtonStatusMode) == 0) return AnswerButtonStatus(argv[2], argv[3]);
    // A page's buffers, tens of megabytes each, are allocated and freed for
    // every page: the C library would map each one afresh (a page fault for
    // every 4 KiB of it, every page) and hand freed memory back at once.
    // They stay on the heap instead, its freed memory kept for the next
    // page; the process is the session's and gives it all back at its end.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    ::signal(SIGTTOU, SIG_IGN);
    ::signal(SIGTTIN, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    // A file-size limit of the application's makes the shared file's growth
    // fail (the image bytes then cross through the channel), never ends the
    // process.
    ::signal(SIGXFSZ, SIG_IGN);
    for (int fd : {kTripletFd, kEventFd, kSharedFd}) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0) return 2;  // not started by the entry
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    // The application's main bundle and launch information, for the host
    // recognition and the callbacks.
    // Its own bundle, the data source's, opened first: the source finds it
    // by its identifier among the opened ones.
    [[maybe_unused]] const std::shared_ptr<Kez::Platform::Bundle> own = Kez::Platform::Bundle::main();
    if (const char* host = std::getenv(kHostExecutableVariable); host && *host)
        Kez::Platform::Bundle::setMain(Kez::Platform::Bundle::ofExecutable(host));
    ::unsetenv(kHostExecutableVariable);
#ifdef HALVO_SOURCE_WITH_QT
    // The window's resources are its own bundle's: main() is the
    // application's from here on, and this executable's own address names
    // no bundle (its name is given bare).
    HalvoUI::QtUI::RegisterQtWindowMaker(own);
#endif
    // The source's callbacks reach the entry; its handles are its own.
    TW_ENTRYPOINT entry{};
    entry.Size = sizeof entry;
    entry.DSM_Entry = &ManagerEntry;
    entry.DSM_MemAllocate = &AllocateHandle;
    entry.DSM_MemFree = &FreeHandle;
    entry.DSM_MemLock = &LockHandle;
    entry.DSM_MemUnlock = &UnlockHandle;
    DS_Entry(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry);
    TwainMemory::SetRemoteReader(&ReadApplicationBytes);

    Kez::Platform::setExportedPresenterFinder(&FindApplicationPresenter);
    std::thread(&WatchApplication).detach();
    WriteTurnsForATest();
    WriteHeapForABenchmark();
#ifdef HALVO_SOURCE_WITH_QT
    LoadProbeForATest();
#endif

    GSource* source = g_source_new(&g_channelFuncs, sizeof(ChannelSource));
    auto* channel = reinterpret_cast<ChannelSource*>(source);
    channel->tag = g_source_add_unix_fd(source, kTripletFd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
    channel->watching = true;
    g_source_attach(source, nullptr);

    while (!g_done) {
#ifdef HALVO_SOURCE_WITH_QT
        if (QApplication::instance()) {
            QEventLoop loop;
            g_topLoop = &loop;
            loop.exec();
            g_topLoop = nullptr;
            continue;
        }
#endif
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_destroy(source);
    g_source_unref(source);
    // The source goes with its window, then the application.
    delete CDataSource::sCurrentDataSource;
    CDataSource::sCurrentDataSource = nullptr;
#ifdef HALVO_SOURCE_WITH_QT
    delete QApplication::instance();
#endif
    return 0;
}

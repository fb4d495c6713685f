// The host's event loop fires the source's timers while no window does.
//
// A headless batch leaves a timer for the host's thread: the later
// MSG_XFERREADY of the hosts that want a request for each part of a batch.
// A host on Linux waits for the source's callbacks in the GLib main context
// (the one Qt's event dispatcher uses on Debian), so the first such timer
// puts a watch on the descriptor of the run loop it was added to (the
// asking thread's: the main run loop, or, while the source's own toolkit
// thread has that one and only presents a headless session, the host
// thread's own) into that context, which fires what is due in the default
// mode (or the modal-panel mode under a modal run). Once the window's
// toolkit serves the loop (it hooks the loop's waits), or the context is
// turned on another thread, the watch goes at its next wake-up, so the two
// never fire the loop in each other's waits. The module's unload removes
// it.
#include <glib-unix.h>
#include <glib.h>

#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/SourceLock.h"
#include "Platform/Alerts.h"
#include "Platform/RunLoop.h"

namespace {

using Kez::Platform::RunLoop;
using Kez::Platform::RunLoopMode;

guint gWatch = 0;
RunLoop* gWatched = nullptr;  // the loop whose descriptor the watch is on

gboolean FireDue(gint, GIOCondition, gpointer) {
    RunLoop& loop = RunLoop::current();
    if (&loop != gWatched || loop.hasWaitHook()) {
        gWatch = 0;
        gWatched = nullptr;
        return G_SOURCE_REMOVE;
    }
    SourceLockHold hold;
    loop.runDue(Kez::Platform::isModalRunning() ? RunLoopMode::ModalPanel : RunLoopMode::Default);
    return G_SOURCE_CONTINUE;
}

void ServeTimersInHostLoop() {
    RunLoop& loop = RunLoop::current();
    if (loop.hasWaitHook() || (gWatch != 0 && gWatched == &loop)) return;
    if (gWatch != 0) g_source_remove(gWatch);
    const int fd = loop.eventDescriptor();
    gWatch = fd >= 0 ? g_unix_fd_add(fd, G_IO_IN, &FireDue, nullptr) : 0;
    gWatched = gWatch != 0 ? &loop : nullptr;
}

struct HostLoopWatch {
    HostLoopWatch() { COrvaQZDS::sServeTimersInHostLoop = &ServeTimersInHostLoop; }
    ~HostLoopWatch() {
        COrvaQZDS::sServeTimersInHostLoop = nullptr;
        if (gWatch != 0) g_source_remove(gWatch);
        gWatch = 0;
    }
};

HostLoopWatch hostLoopWatch;

}  // namespace

// The host's event loop fires the source's timers while no window does.
//
// A headless batch leaves a timer for the host's thread: the later
// MSG_XFERREADY of the hosts that want a request for each part of a batch.
// A host on Linux waits for the source's callbacks in the GLib main context
// (the one Qt's event dispatcher uses on Debian), so the first such timer
// puts a watch on the main run loop's descriptor into that context, which
// fires what is due in the default mode (or the modal-panel mode under a
// modal run). Once the window's toolkit serves the loop (it hooks the loop's
// waits), the watch goes at its next wake-up, so the two never fire the loop
// in each other's waits; so does it while the source's own toolkit thread
// has the main run loop (it is that thread's to fire then). The module's
// unload removes it.
#include <glib-unix.h>
#include <glib.h>

#include "Halvo/Core/OrvaQZDS.h"
#include "Halvo/Core/SourceLock.h"
#include "Platform/Alerts.h"
#include "Platform/RunLoop.h"

namespace {

using Kez::Platform::RunLoop;
using Kez::Platform::RunLoopMode;

guint gWatch = 0;

gboolean FireDue(gint, GIOCondition, gpointer) {
    RunLoop& loop = RunLoop::main();
    if (loop.hasWaitHook() || !RunLoop::onMainLoopThread()) {
        gWatch = 0;
        return G_SOURCE_REMOVE;
    }
    SourceLockHold hold;
    loop.runDue(Kez::Platform::isModalRunning() ? RunLoopMode::ModalPanel : RunLoopMode::Default);
    return G_SOURCE_CONTINUE;
}

void ServeTimersInHostLoop() {
    RunLoop& loop = RunLoop::main();
    if (gWatch != 0 || loop.hasWaitHook() || !RunLoop::onMainLoopThread()) return;
    const int fd = loop.eventDescriptor();
    if (fd >= 0) gWatch = g_unix_fd_add(fd, G_IO_IN, &FireDue, nullptr);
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

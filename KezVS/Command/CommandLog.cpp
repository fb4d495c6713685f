/*
 * Formats log lines and passes them to the one sink held in an atomic pointer.
 */
#include "Command/CommandLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<ICommandLogSink*> g_sink{nullptr};
}  // namespace

ICommandLogSink* SetCommandLogSink(ICommandLogSink* sink) noexcept { return g_sink.exchange(sink); }

bool CommandLogOn() noexcept {
    ICommandLogSink* sink = g_sink.load();
    return sink != nullptr && sink->enabled();
}

void CommandLog(CommandLogStream stream, const char* format, ...) noexcept {
    // The pointer is loaded once, so the check and the write use the same sink even if another
    // thread swaps it in between.
    ICommandLogSink* sink = g_sink.load();
    if (sink == nullptr || !sink->enabled()) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    sink->write(stream, line);
}

// Where the command classes send their log lines.
//
// The command set is shared by the virtual scanner and the data source,
// which log in their own ways, so the classes only build lines and hand
// them to one process-wide sink. Without a sink, or while the sink says it
// is off, nothing is built at all: dumps cost a pointer load when logging
// is off. The virtual scanner's log installs its sink at start-up.
#pragma once

// The three log streams a line can go to: the general log, the log of
// commands sent to the device, and the log of the driver's raw commands.
enum class CommandLogStream { General, Device, Raw };

class ICommandLogSink {
public:
    virtual ~ICommandLogSink() = default;
    // True while lines should be built and written.
    virtual bool enabled() const = 0;
    // One finished line, without a line end.
    virtual void write(CommandLogStream stream, const char* line) = 0;
};

// Installs `sink` (null switches command logging off) and returns the sink
// installed before. The sink must outlive its installation.
ICommandLogSink* SetCommandLogSink(ICommandLogSink* sink) noexcept;

// True when a sink is installed and on.
bool CommandLogOn() noexcept;
// Formats one line (at most 1023 characters) and writes it to the sink
// when logging is on.
void CommandLog(CommandLogStream stream, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

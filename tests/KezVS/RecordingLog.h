// A command-log sink that keeps every line, installed for the life of the
// object.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Command/CommandLog.h"

namespace KezTest {

class RecordingLog : public ICommandLogSink {
public:
    RecordingLog() : m_previous(SetCommandLogSink(this)) {}
    ~RecordingLog() override { SetCommandLogSink(m_previous); }
    RecordingLog(const RecordingLog&) = delete;
    RecordingLog& operator=(const RecordingLog&) = delete;

    bool enabled() const override { return on; }
    void write(CommandLogStream stream, const char* line) override { lines.emplace_back(stream, line); }

    bool on = true;
    std::vector<std::pair<CommandLogStream, std::string>> lines;

private:
    ICommandLogSink* m_previous;
};

}  // namespace KezTest

// What the hostile-input harnesses share: the input reader, a log sink
// that is always on, the record round trip of a command, and a folder of
// the harness's own that the process leaves nothing of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Command/Command.h"

namespace KezFuzz {

extern volatile long g_sink;  // keeps getter results alive

// Installs a sink that is always on, so every log line is built.
void installSink();

// A new folder named after `stem` in the temporary folder ($TMPDIR, else
// /tmp), ending with '/', removed with all in it when the process that made
// it exits (the test programs that run a harness are a process a few tests,
// and each left one behind); "/tmp/" when none can be made.
std::string ownFolder(const char* stem);

// Reads the input front to back; past its end every byte is 0.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(data != nullptr ? size : 0) {}
    std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    long wide() {
        long v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return static_cast<std::int32_t>(v);
    }
    const std::uint8_t* rest() const { return m_data + m_pos; }
    std::size_t left() const { return m_size - m_pos; }
    void skip(std::size_t n) { m_pos += n < left() ? n : left(); }
    bool empty() const { return m_pos >= m_size; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// The bytes of one record of the command.
std::vector<unsigned char> record(const CCommand& c);
// Reads `bytes` as records into the command, at most `limit` of them;
// answers how many were taken.
int readRecords(CCommand& c, const std::vector<unsigned char>& bytes, int limit);
// A record written, read back and written again gives the same bytes;
// null when it does, else the fault.
const char* roundTrip(CCommand& c);

}  // namespace KezFuzz

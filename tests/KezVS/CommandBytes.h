// Small helpers of the command-set tests: bytes of a CDB or a block as a
// vector, and a file in memory to store records in.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Command/Command.h"

namespace KezTest {

inline std::vector<unsigned char> bytesOf(const unsigned char* p, long n) {
    return p == nullptr || n <= 0 ? std::vector<unsigned char>{} : std::vector<unsigned char>(p, p + n);
}

inline std::vector<unsigned char> cdbOf(const CCommand& c) { return bytesOf(c.cdb(), c.cdb_length()); }

// Written through write(), then read through read() from the start.
class MemoryFile {
public:
    MemoryFile() = default;
    explicit MemoryFile(std::vector<unsigned char> bytes) : m_content(std::move(bytes)) {}
    ~MemoryFile() {
        close();
        std::free(m_buffer);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    std::FILE* write() {
        if (m_writer == nullptr) m_writer = open_memstream(&m_buffer, &m_size);
        return m_writer;
    }
    std::vector<unsigned char> bytes() {
        if (m_writer != nullptr) {
            std::fflush(m_writer);
            m_content.assign(m_buffer, m_buffer + m_size);
        }
        return m_content;
    }
    std::FILE* read() {
        if (m_reader == nullptr) {
            const std::vector<unsigned char> content = bytes();
            m_reader = std::tmpfile();
            if (m_reader == nullptr) return nullptr;
            std::fwrite(content.data(), 1, content.size(), m_reader);
            std::rewind(m_reader);
        }
        return m_reader;
    }

private:
    void close() {
        if (m_writer != nullptr) std::fclose(m_writer);
        if (m_reader != nullptr) std::fclose(m_reader);
        m_writer = m_reader = nullptr;
    }

    std::vector<unsigned char> m_content;
    char* m_buffer = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_writer = nullptr;
    std::FILE* m_reader = nullptr;
};

}  // namespace KezTest

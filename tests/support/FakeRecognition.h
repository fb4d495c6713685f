// A scriptable stand-in for the recognition library, installed through
// Kez::setRecognition for its lifetime: it records every call in order (as
// short lines such as "exopen - 6 0"), answers programmed codes per call
// (0 once the program for that call runs out), and reports a programmed
// direction. The pages and records it was handed are kept for inspection.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "Kez/Recognition.h"

namespace KezTest {

struct FakeRecognitionState {
    std::vector<std::string> calls;
    std::map<std::string, std::deque<int>> codes;
    std::int32_t direction = 0;
    VELIMAGE page{};
    std::map<int, std::vector<std::uint8_t>> subRecords;
    std::string openPath;
};

class FakeRecognition {
public:
    explicit FakeRecognition(std::int32_t direction = 0) {
        s = State{};
        s.direction = direction;
        m_previous = Kez::setRecognition(&kCalls);
    }
    ~FakeRecognition() { Kez::setRecognition(m_previous); }
    FakeRecognition(const FakeRecognition&) = delete;
    FakeRecognition& operator=(const FakeRecognition&) = delete;

    // The codes the next calls of `call` ("exopen", "spdetect", ...) answer.
    void program(const std::string& call, std::vector<int> codes) {
        s.codes[call] = std::deque<int>(codes.begin(), codes.end());
    }
    void direction(std::int32_t d) { s.direction = d; }

    const std::vector<std::string>& calls() const { return s.calls; }
    // The first 32 bytes of the last page (spmake or spdetect): the fields the library reads.
    const VELIMAGE& page() const { return s.page; }
    // The bytes of the sub-mode records, by sub-mode.
    const std::map<int, std::vector<std::uint8_t>>& subRecords() const { return s.subRecords; }
    // The path exopen was given.
    const std::string& openPath() const { return s.openPath; }

private:
    using State = FakeRecognitionState;
    static inline State s;

    static int answer(const std::string& call, const std::string& line) {
        s.calls.push_back(line);
        std::deque<int>& q = s.codes[call];
        if (q.empty()) return 0;
        const int r = q.front();
        q.pop_front();
        return r;
    }
    static void keepPage(const VELIMAGE* page) {
        s.page = VELIMAGE{};
        if (page != nullptr) std::memcpy(&s.page, page, 32);
    }

    static int changepath(const char* path) { return answer("changepath", std::string("changepath ") + path); }
    static int exmodeset(std::int32_t mode, std::uint32_t language, std::uint32_t codepage) {
        return answer("exmodeset", "exmodeset " + std::to_string(mode) + " " + std::to_string(language) + " " +
                                       std::to_string(codepage));
    }
    static int exopen(const char* path, std::int32_t mode, std::int32_t reserved) {
        s.openPath = path != nullptr ? path : "";
        return answer("exopen", std::string("exopen ") + (path != nullptr ? "path" : "-") + " " + std::to_string(mode) +
                                    " " + std::to_string(reserved));
    }
    static int submodeset(std::int32_t subMode, const void* record) {
        const auto* b = static_cast<const std::uint8_t*>(record);
        std::uint16_t size = 0;
        std::memcpy(&size, b + 2, 2);
        s.subRecords[subMode].assign(b, b + size);
        return answer("submodeset", "submodeset " + std::to_string(subMode));
    }
    static int spmake(const VELIMAGE* page, std::int32_t reserved) {
        keepPage(page);
        return answer("spmake", "spmake " + std::to_string(reserved));
    }
    static int exclose(std::int32_t flags) { return answer("exclose", "exclose " + std::to_string(flags)); }
    static int spdetect(const VELIMAGE* image, std::int32_t* direction, const std::int64_t* option) {
        keepPage(image);
        const int r = answer("spdetect", std::string("spdetect ") +
                                             (option == nullptr ? "-" : *option == 0 ? "zero" : "nonzero"));
        if (r == 0) *direction = s.direction;
        return r;
    }

    static constexpr Kez::RecognitionCalls kCalls{changepath, exmodeset, exopen, submodeset, spmake, exclose, spdetect};
    const Kez::RecognitionCalls* m_previous;
};

}  // namespace KezTest

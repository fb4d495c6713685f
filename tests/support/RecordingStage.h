// A stage that records which of its operations ran, and on what, for the
// controller and driver tests. Each operation answers the result set for it
// (RTN_OK unless changed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MorviZeddik/IPBase.h"

namespace KezTest {

class RecordingStage : public Kez::Morvi::CIPBase {
public:
    struct Call {
        std::string op;        // "IP", "IPFirst", ..., "setInfoLast"
        std::int64_t lines;    // lHeight of the image it got (0 when empty)
        bool empty;            // the image was empty
        void* info;            // the record it got (null for the IP operations)
    };

    enum Op { kIP, kIPFirst, kIPMiddle, kIPLast, kSetInfo, kSetInfoFirst, kSetInfoMiddle, kSetInfoLast, kOps };

    explicit RecordingStage(std::vector<Call>* log = nullptr, const char* name = "Recording")
        : m_log(log != nullptr ? log : &m_own), m_name(name) {}

    const char* getName() const override { return m_name; }

    Kez::Morvi::tagRTN IP(Kez::Morvi::CImg& img) override { return note(kIP, "IP", img, nullptr); }
    Kez::Morvi::tagRTN IPFirst(Kez::Morvi::CImg& img) override { return note(kIPFirst, "IPFirst", img, nullptr); }
    Kez::Morvi::tagRTN IPMiddle(Kez::Morvi::CImg& img) override { return note(kIPMiddle, "IPMiddle", img, nullptr); }
    Kez::Morvi::tagRTN IPLast(Kez::Morvi::CImg& img) override { return note(kIPLast, "IPLast", img, nullptr); }
    Kez::Morvi::tagRTN setInfo(Kez::Morvi::CImg& img, void* info) override {
        return note(kSetInfo, "setInfo", img, info);
    }
    Kez::Morvi::tagRTN setInfoFirst(Kez::Morvi::CImg& img, void* info) override {
        return note(kSetInfoFirst, "setInfoFirst", img, info);
    }
    Kez::Morvi::tagRTN setInfoMiddle(Kez::Morvi::CImg& img, void* info) override {
        return note(kSetInfoMiddle, "setInfoMiddle", img, info);
    }
    Kez::Morvi::tagRTN setInfoLast(Kez::Morvi::CImg& img, void* info) override {
        return note(kSetInfoLast, "setInfoLast", img, info);
    }

    // The answer of one operation from now on.
    void answer(Op op, Kez::Morvi::tagRTN r) { m_result[op] = r; }
    // Throw std::bad_alloc from this operation from now on.
    void throwFrom(Op op) { m_throw[op] = true; }

    const std::vector<Call>& calls() const { return *m_log; }
    // The operation names in call order, joined with blanks.
    std::string trace() const {
        std::string s;
        for (const Call& c : *m_log) {
            if (!s.empty()) s += ' ';
            s += c.op;
        }
        return s;
    }
    void forget() { m_log->clear(); }

private:
    Kez::Morvi::tagRTN note(Op op, const char* name, Kez::Morvi::CImg& img, void* info) {
        m_log->push_back(Call{name, img.isNull() ? 0 : img.info().lHeight, img.isNull(), info});
        if (m_throw[op]) throw std::bad_alloc();
        return m_result[op];
    }

    std::vector<Call> m_own;
    std::vector<Call>* m_log;
    const char* m_name;
    Kez::Morvi::tagRTN m_result[kOps] = {};
    bool m_throw[kOps] = {};
};

}  // namespace KezTest

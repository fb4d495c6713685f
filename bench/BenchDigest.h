// Opt-in record of what each benchmark case produced, so that a change to
// the library can show its outputs are as they were: with the environment
// variable KEZ_BENCH_DIGEST naming a file, the first output of each case in
// a run is hashed (64-bit FNV-1a) and a line "<case> <geometry> <digest>"
// is appended to the file. Run the same cases before and after a change and
// compare the files. Unset, a call costs one branch; it is meant to sit in
// the timed loop right after the work, so that a stage working in place is
// hashed after exactly one pass.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "Kez/KezTypes.h"

namespace KezBench {

class Digest {
public:
    // A case is named by `name` followed by the first `args` ranges of its
    // state ("ResolutionConvertNormal/300/200/1").

    // Raw bytes (a result record, a histogram, a return value).
    static void bytes(const benchmark::State& state, const char* name, int args, const void* data, std::size_t size) {
        if (!enabled()) return;
        const std::string label = caseLabel(state, name, args);
        if (!first(label)) return;
        write(label, std::to_string(size), fnv(kBasis, data, size));
    }

    // The pixel rows of an image: the bytes of each row that hold pixels,
    // not the padding up to the row stride. A JPEG page hashes its stream.
    static void image(const benchmark::State& state, const char* name, int args, const Kez::tagIMAGEINFO& info) {
        if (!enabled()) return;
        const std::string label = caseLabel(state, name, args);
        if (!first(label)) return;
        std::uint64_t h = kBasis;
        std::string geometry;
        if (info.ulRGBOrder == Kez::JPEG_ORDER) {
            h = fnv(h, info.lpImage, info.tImageSize);
            geometry = "jpeg/";
            geometry += std::to_string(info.tImageSize);
        } else {
            const bool planes = info.ulRGBOrder == Kez::LINE_ORDER;
            const std::int64_t rowsPerLine = planes ? info.lSpp : 1;
            const std::int64_t rowBits = info.lWidth * info.lBps * (planes ? 1 : info.lSpp);
            const std::size_t rowBytes = static_cast<std::size_t>((rowBits + 7) / 8);
            const auto* p = static_cast<const std::uint8_t*>(info.lpImage);
            for (std::int64_t y = 0; y < info.lHeight * rowsPerLine; ++y)
                h = fnv(h, p + y * info.lSync, rowBytes);
            for (std::int64_t v : {info.lWidth, info.lHeight, info.lBps, info.lSpp}) {
                if (!geometry.empty()) geometry += 'x';
                geometry += std::to_string(v);
            }
        }
        write(label, geometry, h);
    }
    static void image(const benchmark::State& state, const char* name, int args, const Kez::tagKEZIMAGEINFO& info) {
        image(state, name, args, *reinterpret_cast<const Kez::tagIMAGEINFO*>(&info));
    }

    static bool enabled() {
        static const char* path = std::getenv("KEZ_BENCH_DIGEST");
        return path != nullptr && *path != '\0';
    }

private:
    static std::string caseLabel(const benchmark::State& state, const char* name, int args) {
        std::string s = name;
        for (int i = 0; i < args; ++i) {
            s += '/';
            s += std::to_string(state.range(i));
        }
        return s;
    }

    static constexpr std::uint64_t kBasis = 1469598103934665603ull;

    static std::uint64_t fnv(std::uint64_t h, const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
        return h;
    }

    static bool first(const std::string& label) {
        static std::set<std::string> seen;
        return seen.insert(label).second;
    }

    static void write(const std::string& label, const std::string& geometry, std::uint64_t h) {
        if (std::FILE* f = std::fopen(std::getenv("KEZ_BENCH_DIGEST"), "a")) {
            std::fprintf(f, "%s %s %016llx\n", label.c_str(), geometry.c_str(), static_cast<unsigned long long>(h));
            std::fclose(f);
        }
    }
};

}  // namespace KezBench

// The hostile host: random command blocks of every registered code
// (HostileCommands.h) through the four command entries of the C
// interface, against the simulated scanner in process, whose REQUEST
// SENSE answers random records (key, codes and residue); now and then the
// driver gets test jobs with random pages and answers, or loses them, and
// now and then the host terminates. Every call must answer 0 or check
// condition, and a check condition of the emulation must leave a sense
// that REQUEST SENSE returns; the sanitizers catch any byte written past a
// buffer.
//
// One session draws every choice from a random source: the fuzzer's input
// (runHostileHost) or a seeded generator (the core's tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace KezFuzz {

struct HostileTally {
    const char* fault = nullptr;  // null, or what went wrong
    long answered = 0;            // calls that answered 0
    long refused = 0;             // calls that answered check condition
    long pagesFetched = 0;        // pages the test jobs were asked for
};

// Up to `calls` commands; `more` says whether the source has more to give.
HostileTally hostileSession(const std::function<std::uint32_t()>& random, int calls,
                            const std::function<bool()>& more);

// The input is the random source, read two bytes a number; the session
// ends with the input.
const char* runHostileHost(const std::uint8_t* data, std::size_t size);

}  // namespace KezFuzz

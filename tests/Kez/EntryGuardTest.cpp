// The guard of the C entries: what reaches it becomes the family's answer.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "Kez/EntryGuard.h"

namespace {

// Running out of memory answers -2 and sets the last error; anything else thrown answers -1 and
// leaves the last error alone.
constexpr Kez::EntryFaults<int> kFamily{{-2, true, static_cast<int>(Kez::IPERR_NOMEM)}, {-1, false}};
// The trailing true lets a thrown int be the answer: 42 comes back as the result and as the last
// error, where kFamily turns it into -1.
constexpr Kez::EntryFaults<int> kCodes{{8, true, 8}, {87, true, 87}, true};

}  // namespace

TEST(EntryGuard, MapsWhatIsThrownToTheFamilysAnswers) {
    struct Case {
        const char* what;
        const Kez::EntryFaults<int>& faults;
        int thrown;  // 0 none, 1 bad_alloc, 2 int 42, 3 runtime_error, 4 a plain struct
        int result;
        int lastError;  // -7: left as it was
    } const cases[] = {
        {"body answers", kFamily, 0, 5, -7},
        {"out of memory", kFamily, 1, -2, static_cast<int>(Kez::IPERR_NOMEM)},
        {"thrown code where codes are not the family's", kFamily, 2, -1, -7},
        {"other exception", kFamily, 3, -1, -7},
        {"anything at all", kFamily, 4, -1, -7},
        {"thrown code of a family of codes", kCodes, 2, 42, 42},
        {"out of memory in a family of codes", kCodes, 1, 8, 8},
        {"other exception in a family of codes", kCodes, 3, 87, 87},
    };
    // Derives from nothing in the standard library, so a handler for std::exception would miss it.
    struct Odd {};
    for (const Case& c : cases) {
        // Set again for each case and used by no answer, so a last error the guard leaves alone
        // shows as -7.
        IpSetLastError(-7);
        int cleanUps = 0;
        const int r = Kez::guardEntry(
            c.faults,
            [&]() -> int {
                switch (c.thrown) {
                    case 1: throw std::bad_alloc();
                    case 2: throw 42;
                    case 3: throw std::runtime_error("x");
                    case 4: throw Odd{};
                    default: return 5;
                }
            },
            [&]() noexcept { ++cleanUps; });
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(IpGetLastError(), c.lastError) << c.what;
        // The clean-up runs once after a throw and not at all when the body returns.
        EXPECT_EQ(cleanUps, c.thrown != 0 ? 1 : 0) << c.what;
    }
}

// One libFuzzer target: runs the harness named by KEZ_FUZZ_HARNESS on each
// input and stops at the first fault it reports.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "harness/AdjustFileHarness.h"
#include "harness/CaptureHarness.h"
#include "harness/CommandHarness.h"
#include "harness/HostileHostHarness.h"
#include "harness/ImprintHarness.h"
#include "harness/JpegHarness.h"
#include "harness/JpegSplitHarness.h"
#include "harness/LightCurveHarness.h"
#include "harness/MdnsHarness.h"
#include "harness/PageCodecsHarness.h"
#include "harness/PassThruHarness.h"
#include "harness/PatchHarness.h"
#include "harness/ScenarioHarness.h"
#include "harness/SenseHarness.h"
#include "harness/ShadingHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const char* fault = KezFuzz::KEZ_FUZZ_HARNESS(data, size)) {
        std::fprintf(stderr, "fault: %s\n", fault);
        std::abort();
    }
    return 0;
}

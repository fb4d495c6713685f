// The model's display name for the core's tests, which link no model.
#include "SimFixtures.h"

namespace {
std::string g_name = "Brenik";
bool g_none = false;
}  // namespace

const char* ScannerName() { return g_none ? nullptr : g_name.c_str(); }

namespace KezTest {
void setScannerName(const char* name) {
    g_none = name == nullptr;
    g_name = name != nullptr ? name : "";
}
}  // namespace KezTest

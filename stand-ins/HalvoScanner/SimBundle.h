// The four functions of the simulated scanner bundles, for one kind of
// connection each. The bundles export them under their C names
// (Bundle/Exports.cpp); tests link them into the process as well.
//
// A list holds the scenario's number of scanners, each a descriptor of the
// scenario's size: the kind as its first word, then "SIM <n>" and zeros.
// A USB request takes any vendor and product; a network request any address
// and port. CreateScanner makes a transport over a fresh engine with the
// Halvo personality, named after the descriptor's place in its list. The
// scenario is the one the environment names (SimScanner/Scenario.h),
// settled for the Halvo: a scenario that cannot be read, or one for
// another model, gives no list and no transport (the reason on the error
// stream).
#pragma once

#include <optional>

#include "Halvo/Core/Connection/ScannerBundle.h"
#include "SimScanner/Scenario.h"

namespace KezSim::Bundle {

Kez::Platform::Array* CreateScannerList(std::uint32_t kind, const void* request);
void ReleaseScannerList(Kez::Platform::Array* list);
CScannerTransport* CreateScanner(const Kez::Platform::Bytes* descriptor);
void ReleaseScanner(CScannerTransport* transport);

// In-process tests: a scenario to use instead of the environment's (none
// restores the environment).
void SetScenario(std::optional<Scenario> scenario);

}  // namespace KezSim::Bundle

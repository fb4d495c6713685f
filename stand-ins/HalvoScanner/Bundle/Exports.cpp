// The C functions of one simulated scanner bundle; KEZ_SIM_KIND is the
// bundle's kind of connection.
#include "HalvoScanner/SimBundle.h"

extern "C" {

Kez::Platform::Array* CreateScannerList(const void* request) {
    return KezSim::Bundle::CreateScannerList(KEZ_SIM_KIND, request);
}

void ReleaseScannerList(Kez::Platform::Array* list) { KezSim::Bundle::ReleaseScannerList(list); }

CScannerTransport* CreateScanner(const Kez::Platform::Bytes* descriptor) {
    return KezSim::Bundle::CreateScanner(descriptor);
}

void ReleaseScanner(CScannerTransport* transport) { KezSim::Bundle::ReleaseScanner(transport); }
}

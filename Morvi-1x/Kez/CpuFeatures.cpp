/*
 * Answers processor-feature queries with constants: nothing probes the processor or keeps state,
 * so calls need no set-up or order.
 */
#include "Kez/CpuFeatures.h"

extern "C" {
bool IsMMXFeatureAvailable() { return false; }
bool IsSSE2FeatureAvailable() { return false; }
bool IsNEONFeatureAvailable() { return false; }
// Both arguments are ignored, so no pair of values is out of range.
bool IsInstructionSupportedCPU(int, int) { return false; }
bool IsIntelCPU() { return false; }
bool IsMMXSupportedProc() { return false; }
bool IsSSESupportedProc() { return false; }
bool IsSSE2SupportedProc() { return false; }
bool IsSSE3SupportedProc() { return false; }
bool IsSSSE3SupportedProc() { return false; }
bool IsSSE41SupportedProc() { return false; }
bool IsSSE42SupportedProc() { return false; }
bool IsAVXSupportedProc() { return false; }
}

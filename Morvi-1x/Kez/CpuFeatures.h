// Processor-feature queries. Every one answers false, so the binarisation,
// edge and shading routines that ask them always take their portable paths
// (which are written to vectorise on their own).
#pragma once

extern "C" {
bool IsMMXFeatureAvailable();
bool IsSSE2FeatureAvailable();
bool IsNEONFeatureAvailable();
bool IsInstructionSupportedCPU(int function, int bit);
bool IsIntelCPU();
bool IsMMXSupportedProc();
bool IsSSESupportedProc();
bool IsSSE2SupportedProc();
bool IsSSE3SupportedProc();
bool IsSSSE3SupportedProc();
bool IsSSE41SupportedProc();
bool IsSSE42SupportedProc();
bool IsAVXSupportedProc();
}

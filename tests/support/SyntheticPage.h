// The simulated scanner's synthetic pages, under the tests' names.
#pragma once

#include "ScanSim/SyntheticPage.h"

namespace KezTest {
using KezSim::makeSyntheticPage;
using KezSim::SyntheticPage;
using KezSim::SyntheticPageSpec;
}  // namespace KezTest

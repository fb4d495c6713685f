// The fuzz targets' harnesses, run on their committed seeds and on a fixed
// number of seeded random inputs, so both test builds (the sanitizer one
// too) cover them. A case passes when the harness reports no fault.
#include <gtest/gtest.h>

#include "harness/AdjustFileHarness.h"
#include "harness/CaptureHarness.h"
#include "harness/CommandHarness.h"
#include "harness/JpegHarness.h"
#include "harness/ScenarioHarness.h"
#include "harness/SenseHarness.h"
#include "support/HarnessRun.h"

using KezTest::runHarness;

TEST(RobustCommands, BlocksOfEveryClass) { runHarness("CommandBlocks", KezFuzz::runCommandBlocks, 0xC0DE, 4000); }

TEST(RobustCommands, StoredRecords) { runHarness("CommandRecords", KezFuzz::runCommandRecords, 0x5EED, 4000); }

TEST(RobustCommands, SenseDataOverShortBuffers) { runHarness("SenseData", KezFuzz::runSenseData, 0x5E45, 4000); }

TEST(RobustCommands, SenseHandling) { runHarness("SenseHandling", KezFuzz::runSenseHandling, 0x5E4D, 4000, 40); }

TEST(RobustCommands, DeviceData) { runHarness("DeviceData", KezFuzz::runDeviceData, 0xDA7A, 4000); }

TEST(RobustCommands, JpegMarkersOfChipStreams) { runHarness("JpegMarkers", KezFuzz::runJpegMarkers, 0x1FE0, 4000); }

TEST(RobustCommands, ScenarioFilesOfTheSimulatedScanner) {
    runHarness("ScenarioText", KezFuzz::runScenarioText, 0x5CE2, 4000);
}

TEST(RobustCommands, CaptureFilesOfTheFileBasedScanner) {
    runHarness("CaptureFiles", KezFuzz::runCaptureFiles, 0xF1E5, 800);
}

TEST(RobustCommands, BrenikCalibrationFiles) { runHarness("AdjustFile", KezFuzz::runAdjustFile, 0xAD5E, 4000); }

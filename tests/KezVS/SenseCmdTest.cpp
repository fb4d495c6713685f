// Sense data: the empty sense, the error setters and the end-of-page
// report, and the tests the rest of the system asks of a sense record.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Command/SenseCmd.h"
#include "KezVS/CommandBytes.h"

using KezTest::bytesOf;
using KezTest::cdbOf;
using Bytes = std::vector<unsigned char>;

TEST(SenseCmd, EmptySense) {
    CSenseCmd sense;
    EXPECT_EQ(cdbOf(sense), (Bytes{0x03, 0, 0, 0, 0x0E, 0}));
    EXPECT_EQ(bytesOf(sense.data(), sense.data_length()), (Bytes{0xF0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sense.capacity(), 14);
    EXPECT_FALSE(sense.has_error());
    EXPECT_EQ(sense.valid(), 1);
    EXPECT_EQ(sense.error_code(), 0x70);
    EXPECT_EQ(sense.additional_sense_length(), 6);
    EXPECT_STREQ(sense.name(), "CCommand");
}

TEST(SenseCmd, ErrorSetters) {
    struct Case {
        const char* name;
        std::function<long(CSenseCmd&)> set;
        unsigned char key, asc, ascq;
        bool noPaper, doubleFeed, badSequence;
    };
    const Case cases[] = {
        {"bad_sequence", &CSenseCmd::bad_sequence, 5, 0x2C, 0x00, false, false, true},
        {"nomemory", &CSenseCmd::nomemory, 5, 0x55, 0x00, false, false, false},
        {"invalid_param", &CSenseCmd::invalid_param, 5, 0x26, 0x00, false, false, false},
        {"nopaper", &CSenseCmd::nopaper, 5, 0x3A, 0x00, true, false, false},
        {"jam", &CSenseCmd::jam, 3, 0x80, 0x00, false, false, false},
        {"doublefeed", &CSenseCmd::doublefeed, 3, 0x81, 0x01, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSenseCmd sense;
        sense.information_bytes(77);  // every setter rewrites the whole record
        EXPECT_EQ(c.set(sense), 5);
        EXPECT_EQ(bytesOf(sense.data(), 14), (Bytes{0xF0, 0, c.key, 0, 0, 0, 0, 6, 0, 0, 0, 0, c.asc, c.ascq}));
        EXPECT_TRUE(sense.has_error());
        EXPECT_FALSE(sense.ILI());
        EXPECT_EQ(sense.IsNoPaper(), c.noPaper);
        EXPECT_EQ(sense.is_double_feed_error(), c.doubleFeed);
        EXPECT_EQ(sense.is_bad_sequence_error(), c.badSequence);
    }
}

TEST(SenseCmd, EndOfPageReport) {
    CSenseCmd sense;
    EXPECT_EQ(sense.information_bytes(100), 5);
    EXPECT_TRUE(sense.has_error());
    EXPECT_TRUE(sense.ILI());
    EXPECT_EQ(sense.sense_key(), 0);
    EXPECT_EQ(sense.information_bytes(), 100);
    EXPECT_EQ(bytesOf(sense.data() + 3, 4), (Bytes{0x00, 0x00, 0x00, 0x64}));

    sense.information_bytes(-1);
    EXPECT_EQ(bytesOf(sense.data() + 3, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(sense.information_bytes(), -1);

    sense.information_bytes(0);  // a residue of 0 is still a report
    EXPECT_TRUE(sense.has_error());

    sense.clear();
    EXPECT_FALSE(sense.ILI());
    EXPECT_EQ(sense.information_bytes(), 0);
    EXPECT_FALSE(sense.has_error());
}

TEST(SenseCmd, TestsNeedAKeyOrTheIliBit) {
    CSenseCmd sense;
    // Key 0 without ILI counts as no error, whatever the ASC says.
    sense.set_error(0, 0x3A, 0x00);
    EXPECT_FALSE(sense.IsNoPaper());
    EXPECT_FALSE(sense.has_error());
    // ILI with key 0 is enough for a test to look at the pair.
    sense.set_error(0, static_cast<char>(0x81), 0x01);
    sense.ILI(true);
    EXPECT_TRUE(sense.is_double_feed_error());
    // A key with ASC 0 but ASCQ set is an error none of the tests names.
    sense.set_error(3, 0, 1);
    EXPECT_TRUE(sense.has_error());
    EXPECT_FALSE(sense.IsNoPaper());

    EXPECT_EQ(sense.set_error(6, 0x29, 0), 5);
    EXPECT_TRUE(sense.is_power_on_reset_error());
    EXPECT_EQ(sense.sense_key(), 6);
    sense.set_error(5, 0x24, 0);
    EXPECT_TRUE(sense.is_bad_cdb_error());
    EXPECT_FALSE(sense.is_power_on_reset_error());
}

TEST(SenseCmd, FieldSettersChangeOnlyTheirField) {
    CSenseCmd sense;
    sense.jam();
    sense.valid(0);
    EXPECT_EQ(sense.data()[0], 0x70);
    sense.error_code(0x71);
    sense.valid(3);  // bit 0 of the argument
    EXPECT_EQ(sense.data()[0], 0xF1);
    sense.ILI(true);
    EXPECT_EQ(sense.data()[2], 0x23);
    sense.sense_key(0x1B);  // four bits
    EXPECT_EQ(sense.data()[2], 0x2B);
    sense.additional_sense_length(10);
    EXPECT_EQ(sense.data()[7], 10);
    EXPECT_EQ(sense.data()[12], 0x80);
}

TEST(SenseCmd, SignExtendedReadings) {
    CSenseCmd sense;
    sense.doublefeed();
    EXPECT_EQ(sense.additional_sense_code(), -127);  // 81h
    EXPECT_EQ(static_cast<unsigned char>(sense.additional_sense_code()), 0x81);
    EXPECT_EQ(sense.additional_sense_code_qualifier(), 1);
    EXPECT_EQ(sense.code(), static_cast<short>(0x8101));
    sense.nopaper();
    EXPECT_EQ(sense.code(), 0x3A00);
}

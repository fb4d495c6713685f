// INQUIRY: the standard form and the vendor page F0h.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Command/InquiryCmd.h"
#include "KezVS/CommandBytes.h"

using KezTest::cdbOf;
using Bytes = std::vector<unsigned char>;

TEST(InquiryCmd, StandardAndVendorPageCdb) {
    CInquiryCmd inquiry;
    // Byte 4 is the allocation length: 0x40 is the 64 bytes that data_length() and capacity()
    // report.
    EXPECT_EQ(cdbOf(inquiry), (Bytes{0x12, 0, 0, 0, 0x40, 0}));
    EXPECT_EQ(inquiry.data_length(), 64);
    EXPECT_EQ(inquiry.capacity(), 64);
    inquiry.evpd(true);
    // Turning evpd on sets bit 0 of byte 1 and also puts F0h in the page code; turning it off
    // clears both again.
    EXPECT_EQ(cdbOf(inquiry), (Bytes{0x12, 0x01, 0xF0, 0, 0x40, 0}));
    EXPECT_TRUE(inquiry.evpd());
    inquiry.evpd(false);
    EXPECT_EQ(cdbOf(inquiry), (Bytes{0x12, 0, 0, 0, 0x40, 0}));
    inquiry.page_code(static_cast<char>(0x80));
    EXPECT_EQ(inquiry.cdb()[2], 0x80);

    // One call changes the command byte (48 is 0x30) and both lengths, so the command and its
    // buffer stay in step.
    inquiry.allocation_length(48);
    EXPECT_EQ(inquiry.cdb()[4], 0x30);
    EXPECT_EQ(inquiry.allocation_length(), 48);
    EXPECT_EQ(inquiry.data_length(), 48);
    EXPECT_EQ(inquiry.capacity(), 48);
    EXPECT_STREQ(inquiry.name(), "CInquiryCmd");
}

TEST(InquiryCmd, ScannerNameKeepsItsSpaces) {
    CInquiryCmd inquiry;
    std::memcpy(inquiry.data() + 8, "ORVAT   Modelx          1.00", 28);
    char name[CInquiryCmd::kScannerNameSize];
    // The '#' fill shows that scanner_name writes its own terminator. The name is the 16
    // characters from data byte 16, after the 8 of the vendor, and its trailing spaces are kept.
    std::memset(name, '#', sizeof name);
    EXPECT_EQ(inquiry.scanner_name(name), name);
    EXPECT_STREQ(name, "Modelx          ");
}

TEST(InquiryCmd, VendorPage) {
    CInquiryCmd inquiry;
    inquiry.evpd(true);
    unsigned char* d = inquiry.data();
    // The fields are big-endian: 0x0258 is 600, 0x012C is 300 and 0x000013EC is 5100.
    d[5] = 0x02, d[6] = 0x58;                          // 600 dpi
    d[7] = 0x01, d[8] = 0x2C;                          // 300 dpi
    d[20] = 0x00, d[21] = 0x00, d[22] = 0x13, d[23] = 0xEC;  // 5100 dots
    EXPECT_EQ(inquiry.basic_xdpi(), 600);
    EXPECT_EQ(inquiry.basic_ydpi(), 300);
    EXPECT_EQ(inquiry.window_width(), 5100);
    EXPECT_EQ(inquiry.window_width() * 600 / inquiry.basic_xdpi(), 5100);  // the 600-dpi width

    EXPECT_FALSE(inquiry.has_flatbed());
    d[31] = 0x80;
    EXPECT_TRUE(inquiry.has_flatbed());

    // Wireless is bit 0x10 of byte 32; the setter must leave the neighbouring 0x01 alone both
    // ways.
    d[32] = 0x01;
    inquiry.wireless(true);
    EXPECT_EQ(d[32], 0x11);
    EXPECT_TRUE(inquiry.wireless());
    inquiry.wireless(false);
    EXPECT_EQ(d[32], 0x01);

    // Written as four big-endian bytes, so -2 becomes FF FF FF FE, and 10208 below becomes 00 00
    // 27 E0.
    inquiry.window_length(-2);
    EXPECT_EQ(Bytes(d + 24, d + 28), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
    inquiry.real_window_width(10208);
    EXPECT_EQ(Bytes(d + 48, d + 52), (Bytes{0x00, 0x00, 0x27, 0xE0}));
    EXPECT_EQ(inquiry.real_window_width(), 10208);
}

// Detector types 8 and 11 of the slant-and-size front end: its command
// protocol over the older size detectors.
//
// Type 8 (CDetectSlantAndSize_OneRadiate) runs the first-generation
// straight-line entry DetectSlantAndSize (DetectSlantAndSize.h) through an
// adapter that keeps that entry's 216-byte record. Its result step releases
// the first-generation detector, so a second fetch answers 0x80000008 and
// writes nothing. Type 11 (CDetectSlantAndSize_OneRadiate_With_Duplex)
// behaves as type 8 when the record's DuplexScan byte is 0 (it rewrites
// the record's cbsize to 224 at initialisation); otherwise it measures
// both sides of a sheet with the duplex size detector
// (DetectSizeWithDuplex.h): the front page comes with each call, the back
// page through the record's pImg, and each result fetch writes the front's
// result into the base record and the back's into the record's back block.
// The two-sided detector's codes are turned into the front end's: 0 for
// success and positive codes, the low 16 bits of a negative code whose
// bits 16-28 are 7, else 8 (so a refused band or resolution is 8).
//
// Corners are named by the resolution-corrected slant, which holds for any
// pair of resolutions the size detectors accept, also with the vertical
// resolution above the horizontal one; a page without a resolution is
// refused when the detector starts.
//
// Records: type 8 exactly 224 bytes (else 87), shadowID 0 or 1 (else 120;
// both behave alike); type 11 at least 384 bytes (else 87). A forwarding
// operation without its inner detector answers 1.
#pragma once

#include <memory>

#include "KezIp/DetectSizeWithDuplex.h"
#include "KezIp/DetectSlantAndSize.h"
#include "KezIp/KezDetectSlantAndSize.h"

// The adapter from the front end's record to the first-generation record.
class CDetectSlantAndSizeBackShadow : public CDetectSlantAndSizeBase {
public:
    CDetectSlantAndSizeBackShadow();
    ~CDetectSlantAndSizeBackShadow() override;  // releases a first-generation detector still held
    bool CanBandProcess() override { return false; }
    int InitProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
    int FirstProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
    int MidProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
    int LastProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
    int ResultProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;

private:
    int run(std::uint32_t command, tagKEZIMAGEINFO* image);
    tagSLANTSIZEINFO m_info{};
};

// The outer detectors of types 8 and 11: an inner detector, made at
// initialisation, that every later operation goes to (1 without one).
class CDetectSlantAndSizeForwarder : public CDetectSlantAndSizeBase {
public:
    bool CanBandProcess() override { return true; }
    int FirstProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
    int MidProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
    int LastProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
    int ResultProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;

protected:
    // Replaces the inner detector by `inner` and initialises it.
    int start(std::unique_ptr<CDetectSlantAndSizeBase> inner, tagKEZIMAGEINFO* image,
              tagDETECTSLANTSIZEEXBASIC* record);
    std::unique_ptr<CDetectSlantAndSizeBase> m_inner;
};

// Type 8.
class CDetectSlantAndSize_OneRadiate : public CDetectSlantAndSizeForwarder {
public:
    int InitProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
};

// Type 11's two-sided detector.
class CDetectSlantAndSize_OneRadiate_With_Duplex_Main : public CDetectSlantAndSizeBase {
public:
    bool CanBandProcess() override { return false; }
    int InitProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
    int FirstProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
    int MidProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
    int LastProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
    int ResultProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;

    // A code of the duplex size detector as the front end answers it.
    static int ConvertCode(int code);

private:
    enum class Band { kFirst, kMiddle, kLast };
    int feed(Band band, tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record);
    std::unique_ptr<CDetectSizeWithDuplex> m_detector;
};

// Type 11.
class CDetectSlantAndSize_OneRadiate_With_Duplex : public CDetectSlantAndSizeForwarder {
public:
    int InitProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
};

// The front end's factories of types 8 and 11.
CDetectSlantAndSizeBase* CreateOneRadiateDetector();
CDetectSlantAndSizeBase* CreateOneRadiateWithDuplexDetector();

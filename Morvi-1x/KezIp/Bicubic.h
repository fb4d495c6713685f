// Cubic-convolution enlargement of 8-bit gray and 24-bit colour pages
// (pixel order), used by the resolution stage for pages whose height grows
// by 1.4 times or more.
//
// The work is separable: every input line is expanded horizontally to the
// output width once, and the expanded lines pass through a window of four
// lines that interpolates the output lines vertically. Positions are aligned
// at the top left: output sample j stands for input position
// j x input size / output size. Fractions are counted in 64ths of a sample
// and kernel weights in units of 2^-18; every channel is interpolated by
// itself.
//
// Edges: the first interval (between samples 0 and 1) is interpolated
// linearly in both directions. At the right and bottom ends the same rule
// holds: positions between the last two samples are interpolated linearly,
// a position on the last sample copies it, and positions beyond it are
// extrapolated linearly from the last two samples and clamped to 0..255.
// So a flat area stays flat up to the edges in every mode.
#pragma once

#include <cstdint>
#include <vector>

#include "Kez/KezResult.h"
#include "Kez/KezTypes.h"

namespace Kez::Morvi {

// One output sample of a horizontal expansion: four source samples starting
// at `base` (which may be -2 .. W + 1; the line is padded) and their weights
// in units of 2^-18. The sum is shifted down by 18 and clamped to 0..255.
struct tagBICUBICTAP {
    std::int32_t base;
    std::int32_t w[4];
};

// Kernel weights in units of 2^-18 for a fraction in 64ths, with the kernel
// parameter in eighths (-8 gives the parameter -1).
std::int64_t GetInValue(std::int64_t t, std::int64_t a);   // distance 0 .. 64
std::int64_t GetOutValue(std::int64_t u, std::int64_t a);  // distance 64 .. 128

// Horizontal modes.
enum : int {
    BICUBIC_GENERAL = 0,
    BICUBIC_TWICE = 1,
    BICUBIC_QUADRUPLE = 2,
    BICUBIC_TWO_TO_THREE = 3,
};

// Builds the taps of one horizontal expansion from W to V samples (V > W,
// W >= 3; for the fixed modes V must be 2W, 4W or 3W/2). False when the
// sizes do not fit the mode. Throws std::bad_alloc.
bool BuildExpandTaps(int mode, std::int64_t W, std::int64_t V, std::int64_t a, std::vector<tagBICUBICTAP>& taps);

// Applies taps to one line. `padded` points at source sample 0 of a line
// that has two replicated samples before it and two after it.
void ApplyExpandTaps(std::uint8_t* dst, const std::uint8_t* padded, const tagBICUBICTAP* taps, std::int64_t count,
                     int spp);

// The horizontal expanders over one-line descriptors: they read the
// source's lpImage, lWidth and lSpp and write the destination's lpImage;
// the general form also reads the destination's lWidth. RTN_PAR when the
// widths do not fit the mode (the general form: a destination not wider
// than the source) or the source is narrower than 3 samples.
tagRTN ExpandOneLine_Bicubic_Template(const Kez::tagIMAGEINFO& src, Kez::tagIMAGEINFO& dst, std::int64_t a);
tagRTN ExpandOneLine_Bicubic_Twice_Template(const Kez::tagIMAGEINFO& src, Kez::tagIMAGEINFO& dst, std::int64_t a);
tagRTN ExpandOneLine_Bicubic_Quadruple_Template(const Kez::tagIMAGEINFO& src, Kez::tagIMAGEINFO& dst,
                                                std::int64_t a);
tagRTN ExpandOneLine_Bicubic_2to3_Template(const Kez::tagIMAGEINFO& src, Kez::tagIMAGEINFO& dst, std::int64_t a);

// Vertical steps over `length` bytes.
void ExpandVertical_Bicubic(const std::uint8_t* line0, const std::uint8_t* line1, const std::uint8_t* line2,
                            const std::uint8_t* line3, std::uint8_t* out, std::int64_t t, std::int64_t length,
                            std::int64_t a);
// (line1 x t + line0 x (64 - t)) / 64 for t in 0 .. 63.
void ExpandVertical_Bilinear(const std::uint8_t* line0, const std::uint8_t* line1, std::uint8_t* out, std::int64_t t,
                             std::int64_t length);
// The same for t in 64 .. 127 (beyond line1), clamped to 0..255.
void ExpandVertical_Bilinear_Last(const std::uint8_t* line0, const std::uint8_t* line1, std::uint8_t* out,
                                  std::int64_t t, std::int64_t length);

// The four-line window of the vertical pass. A local object of one
// conversion: Initialize makes its buffers, WriteBuffer fills the output.
class CBicubic {
public:
    CBicubic() = default;
    virtual ~CBicubic();

    CBicubic(const CBicubic&) = delete;
    CBicubic& operator=(const CBicubic&) = delete;

    // Sets sizes and source before Initialize.
    void Setup(std::int64_t outWidth, std::int64_t inWidth, std::int64_t outHeight, std::int64_t inHeight,
               const Kez::tagIMAGEINFO* source);

    // RTN_PAR without a source, for an output size of 0, or when the given
    // input sizes are not the source's; RTN_NOMEM when a buffer cannot be
    // had. Builds the horizontal taps once for the page.
    tagRTN Initialize();
    // Four line buffers of `length` bytes, all or none.
    bool SetBufLen(std::int64_t length);
    // Writes the output lines into `dst` (at most its height); returns the
    // number written.
    std::int64_t WriteBuffer(Kez::tagIMAGEINFO& dst);
    // Takes one source line into the window; false when four are held.
    bool InputOneLine(const std::uint8_t* line);
    // Writes one output line; false when the window is not ready.
    bool OutputOneLine(std::uint8_t* out);
    void Release();

    int horizontalMode() const { return m_nHMode; }

private:
    std::uint8_t* m_pLine[4] = {nullptr, nullptr, nullptr, nullptr};
    std::int64_t m_nOutWidth = 0;
    std::int64_t m_nInWidth = 0;
    std::int64_t m_nOutHeight = 0;
    std::int64_t m_nInHeight = 0;
    std::int64_t m_nConsumed = 0;
    std::int64_t m_nPhase = 0;
    int m_nBuffered = 0;
    std::int64_t m_nBufLen = 0;
    bool m_bTop = true;
    std::int64_t m_nKernel = -8;
    int m_nHMode = BICUBIC_GENERAL;
    const Kez::tagIMAGEINFO* m_pSource = nullptr;

    // The horizontal expansion of one line. Outputs that share a weight set
    // (a phase: the copies, and for the fixed ratios the few interpolation
    // weights) are computed for the whole line in one vector pass each;
    // every output is then one copy out of the workspace, which holds the
    // padded line, one filtered line per phase and the few outputs computed
    // one by one.
    struct tagPHASE {
        std::int32_t w[4];
        int shift;                 // 18, or less with reduced 16-bit weights
        bool narrow;               // 16-bit arithmetic suffices
        std::int64_t offset;       // of the phase's line in the workspace
        std::int64_t from, to;     // byte range of tap-0 positions in the padded line
    };
    void buildPhases();
    void expandLine(std::uint8_t* dst, const std::uint8_t* line);

    std::int64_t m_nSpp = 1;
    std::vector<tagBICUBICTAP> m_taps;
    std::vector<tagPHASE> m_phases;
    std::vector<std::int32_t> m_offset;       // per output, into the workspace
    std::vector<std::int64_t> m_direct;       // outputs computed one by one
    std::int64_t m_nScratch = 0;              // workspace offset of their values
    std::vector<std::uint8_t> m_work;         // padded line first
};

}  // namespace Kez::Morvi

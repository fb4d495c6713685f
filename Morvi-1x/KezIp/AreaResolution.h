// The area-averaging and repetition engine of the resolution conversion
// (the stage MorviZeddik/ResolutionConvertNormal.h feeds it page or bands
// and owns the output; the cubic enlargement is KezIp/Bicubic.h).
//
// Both directions follow spread-count tables (KezIp/SpreadCountTable.h):
// - the height is reduced: every output sample is the truncated mean of the
//   rectangle of input samples it covers, sum / (run length x lines);
// - the height stays or grows: every input line is converted horizontally
//   by a stretch object and repeated as often as the vertical table says.
// Lines arrive in bands of any size and give exactly the lines a whole page
// would. The line kernels are compiled for the baseline processor and for
// AVX2 (KezIp/KernelClones.h); both give the same bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "KezIp/ImgInf.h"

namespace Kez::Morvi {

class CAreaResolution {
public:
    // The fixed-point unit of the linear rule.
    static constexpr long LINER_UNIT = 256;

    enum : int {
        MODE_BINARY = 0,
        MODE_GRAY = 1,
        MODE_COLOR = 2,
    };

    // Horizontal conversion of one line.
    class CStretchDataCore {
    public:
        virtual ~CStretchDataCore() = default;
        // Converts `src` (srcWidth pixels) into `dst` (dstWidth pixels) along
        // the X spread-count table (srcWidth entries). 0 on success, -1 when
        // the class cannot work on the widths given.
        virtual long StretchDataProc(std::uint8_t* dst, long dstWidth, const std::uint8_t* src, long srcWidth,
                                     const std::uint64_t* table) = 0;
    };

    // Run averaging (a run of samples ending on a marked entry makes their
    // truncated mean) and repetition (an entry n > 0 after no run repeats
    // the sample n times). Gray.
    class CStretchData : public CStretchDataCore {
    public:
        long StretchDataProc(std::uint8_t* dst, long dstWidth, const std::uint8_t* src, long srcWidth,
                             const std::uint64_t* table) override;
    };
    // The same on 3-byte pixels, channels independent.
    class CStretchRGBData : public CStretchDataCore {
    public:
        long StretchDataProc(std::uint8_t* dst, long dstWidth, const std::uint8_t* src, long srcWidth,
                             const std::uint64_t* table) override;
    };
    // The member of the family for 1-bit pages, which no conversion runs.
    class CStretchBinaryData : public CStretchDataCore {
    public:
        long StretchDataProc(std::uint8_t*, long, const std::uint8_t*, long, const std::uint64_t*) override {
            return -1;
        }
    };
    // Linear interpolation: n outputs from m inputs, position k at
    // k x (m - 1) x 256 / (n - 1); the last output is the last input.
    class CStretchLinearData : public CStretchDataCore {
    public:
        long StretchDataProc(std::uint8_t* dst, long dstWidth, const std::uint8_t* src, long srcWidth,
                             const std::uint64_t* table) override;
    };
    class CStretchLinearRGBData : public CStretchDataCore {
    public:
        long StretchDataProc(std::uint8_t* dst, long dstWidth, const std::uint8_t* src, long srcWidth,
                             const std::uint64_t* table) override;
    };
    // Width reduced 3 to 2 by a fixed table: samples a, b, c give
    // (2a + b) / 3 and (2c + b) / 3; the tail goes by the linear rule.
    class CStretchFix2_3Data : public CStretchLinearData {
    public:
        CStretchFix2_3Data();
        long StretchDataProc(std::uint8_t* dst, long dstWidth, const std::uint8_t* src, long srcWidth,
                             const std::uint64_t* table) override;

    protected:
        std::uint8_t m_table[65536];  // [a * 256 + b] = (2a + b) / 3
    };
    class CStretchFix2_3RGBData : public CStretchLinearRGBData {
    public:
        CStretchFix2_3RGBData();
        long StretchDataProc(std::uint8_t* dst, long dstWidth, const std::uint8_t* src, long srcWidth,
                             const std::uint64_t* table) override;

    protected:
        std::uint8_t m_table[65536];
    };

    // Fills table[0 .. in-1] (see KezIp/SpreadCountTable.h); false for a size
    // below 1.
    static bool makeSpreadCountTable(std::uint64_t* table, std::int64_t out, std::int64_t in);
    // The linear rule's positions: entry k = k x (m - 1) x 256 / (n - 1)
    // (kept to 32 bits) for n outputs from m inputs; the table has n
    // entries (nothing for n below 2).
    static std::int32_t linearCountEntry(std::int64_t k, std::int64_t n, std::int64_t m);
    static void makeLinearCountTable(std::int32_t* table, std::int64_t n, std::int64_t m);
    // True when out x 256 / in is 170 or 171: the fixed 2:3 table applies.
    static bool IsStretch2_3(std::int64_t out, std::int64_t in);

    // The pixel format (MODE_*), set before the ratios.
    void setMode(int mode);
    int mode() const { return m_nMode; }
    // The X table, the runs of the area path and the stretch object; false
    // for sizes beyond the run tables or when memory is short.
    bool setXRatio(std::int64_t out, std::int64_t in);
    // The Y table and the column sums sized for its longest run.
    bool setYRatio(std::int64_t out, std::int64_t in);
    // A page starts.
    void StartConvert();
    // Both ratios are set.
    bool ready() const { return m_pStretch != nullptr && m_YTable.GetPtr() != nullptr; }
    std::int64_t xIn() const { return m_nXIn; }
    std::int64_t xOut() const { return m_nXOut; }
    const CStretchDataCore* stretch() const { return m_pStretch.get(); }

    // Output lines the next `lines` input lines complete, from the Y index on.
    std::int64_t countOutputLines(std::int64_t lines) const;
    // A band of `height` lines of xIn() pixels, `sync` bytes apart, into
    // `out` (room for `lines` output lines of xOut() pixels, packed); the
    // lines made. Lines of an unfinished run wait for the next band.
    std::int64_t convertBand(const std::uint8_t* src, std::int64_t sync, std::int64_t height, std::uint8_t* out,
                             std::int64_t lines);

private:
    // Area averaging of one input line: its Y table entry read, the line
    // added, and an output line written at `out` (when not null) when the
    // line completes one. Returns the lines made (0 or 1; 0 past the page).
    std::int64_t WriteReductLine(const std::uint8_t* line, std::uint8_t* out);
    // One output line from the column sums of `rows` lines.
    template <class S>
    void writeOutputLine(const S* sums, std::int64_t rows, std::uint8_t* out);
    // Output runs grouped by length: each length that many outputs share is
    // averaged over the whole line in vector passes, and every output is
    // then copied out of the workspace.
    void buildAreaPhases(std::int64_t spp);
    template <class S>
    void writePhased(const S* sums, std::int64_t rows, std::uint8_t* out);
    void writePhasedRows(const std::uint8_t* const* lines, std::int64_t rows, std::uint8_t* out);
    // Adds the line's n samples into the column sums (sets them for the
    // first line of a run).
    void AddReductLineData(const std::uint8_t* line, bool start, std::int64_t n);
    // Exact 2:1 and 4:1 reduction (KezIp/AreaBlockKernels.h): the leading
    // outputs whose runs are F samples from F k, averaged straight from the
    // F pending lines when a run of F lines closes.
    void findBlocks();
    void writeBlockLine(std::uint8_t* out);
    // Exact 3:2 reduction (KezIp/AreaBlockKernels.h): the stretches of the
    // line whose runs alternate one and two samples long, averaged straight
    // from the one or two pending lines when a run of lines closes; the
    // outputs between them one by one.
    void findThirds();
    void writeThirdsLine(std::int64_t rows, std::uint8_t* out);
    // Sums the remembered lines of the pending run.
    void foldPendingLines();

    int m_nMode = MODE_GRAY;
    std::int64_t m_nXOut = 0, m_nXIn = 1;
    std::int64_t m_nYOut = 0, m_nYIn = 1;

    CKezRaster m_XTable;  // input width entries of 64 bits
    CKezRaster m_YTable;  // input height entries of 64 bits

    // Area averaging. Output sample k of a line is the mean of the input
    // pixels m_runStart[k] .. m_runStart[k] + m_runLen[k] - 1 over the
    // pending lines; the pending lines are summed per input sample first.
    std::vector<std::int32_t> m_runStart;
    std::vector<std::int32_t> m_runLen;
    std::int64_t m_nMaxRun = 1;
    std::vector<std::uint16_t> m_colSum16;   // runs of up to 257 lines
    std::vector<std::uint32_t> m_colSum;     // longer runs that fit 32 bits
    std::vector<std::uint64_t> m_colSumWide; // longer runs still
    int m_nSumBits = 16;
    std::vector<std::uint64_t> m_recip;      // per run length, for m_nRecipRows lines
    std::int64_t m_nRecipRows = 0;

    struct tagAREAPHASE {
        std::int64_t len;       // run length of the outputs in this phase
        std::int64_t from, to;  // bytes of the line whose runs start there
        std::int64_t offset;    // of the phase's line in the workspace
    };
    bool m_bAreaPhased = false;
    std::int64_t m_nMaxPhaseLen = 0;
    std::vector<tagAREAPHASE> m_areaPhases;
    std::vector<std::int32_t> m_areaOffset;  // per output, into the workspace
    std::vector<std::int64_t> m_areaDirect;  // outputs averaged one by one
    std::int64_t m_nAreaScratch = 0;
    std::vector<std::uint8_t> m_areaWork;
    std::vector<std::uint32_t> m_areaAcc;

    std::int64_t m_nYIndex = 0;   // input lines consumed against the Y table
    std::int64_t m_nPending = 0;  // lines taken since the last output line
    std::int64_t m_nBlock = 0;       // F of the block outputs, 0 for none
    std::int64_t m_nBlockCount = 0;  // outputs 0 .. m_nBlockCount - 1 are F x F blocks
    struct tagTHIRDS {
        std::int64_t out;     // first output
        std::int64_t in;      // its input pixel
        std::int64_t groups;  // of three input pixels, two outputs
    };
    std::vector<tagTHIRDS> m_thirds;        // none: no 3:2 path
    std::vector<std::int64_t> m_thirdsRest; // outputs outside the stretches

    // The first pending lines while none is summed yet: pointers into the
    // current band (at most kMaxPendingPtrs, plus room for the closing line;
    // two unless the blocks are 4 x 4).
    static constexpr int kMaxPendingPtrs = 3;
    const std::uint8_t* m_pPending[kMaxPendingPtrs + 1] = {};
    int m_nPendingPtrs = 0;
    std::unique_ptr<CStretchDataCore> m_pStretch;
};

}  // namespace Kez::Morvi

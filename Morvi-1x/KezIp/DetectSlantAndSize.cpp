// The straight-line slant and size routines (DetectSlantAndSize.h). In
// this file, in order: the band's image set, the command protocol of the
// first two entries, the straight-line helpers, and the whole-page entry.
#include "KezIp/DetectSlantAndSize.h"

#include <memory>
#include <new>

#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "KezIp/DetectSize.h"
#include "KezIp/DetectSize3Detail.h"
#include "KezIp/slant_fnc.h"

namespace {

constexpr int kErrSize = static_cast<int>(Kez::IPERR_SIZE);
constexpr int kErrNoMem = static_cast<int>(Kez::IPERR_NOMEM);
constexpr int kErrParam = static_cast<int>(Kez::IPERR_PARAM);
// From here on the codes are plain small numbers that tell why an edge or a corner could not be
// found. DetectSlantAndSize3 hands them to its caller unchanged.
constexpr int kNoPoint = 1;
constexpr int kNotCrossing = 3;
constexpr int kParallel = 4;
constexpr int kOnePoint = 5;

// The detector with the page resolutions its corners were made at.
class CKeptDetector final : public CDetectSize {
public:
    // The base class keeps the geometry to itself, so this class opens just the two resolutions
    // fetchResult needs to name the corners.
    long pageXdpi() const { return m_geometry.xdpi; }
    long pageYdpi() const { return m_geometry.ydpi; }
};

// The parameters of command 0 and of command 5 from the record.
struct Parameters {
    // Both members refer to the caller's record and copy nothing, so a Parameters object must not
    // outlive the call. When r2 is set, r is the info part inside it.
    const tagSLANTSIZEINFO& r;
    const tagSLANTSIZEINFO2* r2;  // the longer record, or null

    // The longer record carries its two vertical margins the other way round. With topMargin 10
    // and bottomMargin 20, the short record gives the detector 10 at the top and 20 at the bottom,
    // the longer one 20 and 10. Both option builders must go through this pair to stay consistent.
    std::int64_t topMargin() const { return r2 ? r.bottomMargin : r.topMargin; }
    std::int64_t bottomMargin() const { return r2 ? r.topMargin : r.bottomMargin; }

    // Used when the result is asked for, so paper size and margins are read from the record as it
    // stands then. Everything not set here stays zero.
    CDetectSize::tagOPTION pageFields() const {
        CDetectSize::tagOPTION o{};
        o.cbSize = sizeof o;
        o.lPaperWidth = r.paperSize.cx;
        o.lPaperLength = r.paperSize.cy;
        o.lTopMargin = topMargin();
        o.lBottomMargin = bottomMargin();
        o.lLeftMargin = r.leftMargin;
        o.lRightMargin = r.rightMargin;
        return o;
    }

    // Built for the init command. The paper size is left at zero here, as it reaches the detector
    // only with pageFields. With the short record the margins are zero too, and the thresholds,
    // corner margin and distance stay at -1.
    CDetectSize::tagOPTION initial() const {
        CDetectSize::tagOPTION o{};
        o.cbSize = sizeof o;
        o.sensorPos[0] = r.sensorPos[0];
        o.sensorPos[1] = r.sensorPos[1];
        o.iEdgeTh0 = o.iEdgeTh1 = -1;
        o.lCornerMargin = o.lDistance = -1;
        if (r2 != nullptr) {
            o.lTopMargin = topMargin();
            o.lBottomMargin = bottomMargin();
            o.lLeftMargin = r.leftMargin;
            o.lRightMargin = r.rightMargin;
            o.iEdgeTh0 = static_cast<std::int32_t>(r2->iEdgeTh0);
            o.iEdgeTh1 = static_cast<std::int32_t>(r2->iEdgeTh1);
            o.lCornerMargin = r2->lCornerMargin;
            o.lDistance = r2->lDistance;
            // Any value other than zero switches the flag on; the number itself is not passed on.
            if (r2->lUniformBands != 0) o.dwFlags = CDetectSize::OPTION_PROCESS_UNIFORM;
        }
        return o;
    }
};

// Takes the place of any detector the record still holds. pDetector must therefore be null or a
// pointer stored here earlier: an uninitialised record would have a stray pointer deleted.
int initialise(tagSLANTSIZEINFO& r, const Parameters& p, CImg::tagIMGSET& set) {
    // A record re-initialised without a release still owns its detector.
    delete static_cast<CKeptDetector*>(r.pDetector);
    // Cleared before the allocation, because if new throws the record must not keep a pointer to
    // the deleted detector.
    r.pDetector = nullptr;
    auto* detector = new CKeptDetector;
    // The record owns the detector before Initialize runs. If Initialize fails, the detector stays
    // attached until the release command or the next init deletes it.
    r.pDetector = detector;
    CDetectSize::tagOPTION option = p.initial();
    return detector->Initialize(set, option);
}

int fetchResult(tagSLANTSIZEINFO& r, const Parameters& p, CKeptDetector& detector) {
    CDetectSize::tagDETECTSIZEINFO info{};
    info.cbSize = sizeof info;
    CDetectSize::tagOPTION option = p.pageFields();
    // Nothing in the record changes until the detector has succeeded, so a failed call leaves the
    // earlier corners, rectangle and slant in place.
    if (int rc = detector.result(info, option); rc != 0) return rc;
    const tagNAMEDCORNERS named = namedCorners(info, detector.pageXdpi(), detector.pageYdpi());
    r.leftTop = named.leftTop;
    r.rightTop = named.rightTop;
    r.leftBottom = named.leftBottom;
    r.rightBottom = named.rightBottom;
    r.rcPaper = {info.lLeft, info.lTop, info.lRight, info.lBottom};
    r.slantVector = info.slant;
    return 0;
}

// The command protocol of DetectSlantAndSize and DetectSlantAndSize2.
int runCommand(tagKEZIMAGEINFO* band, tagSLANTSIZEINFO& r, const tagSLANTSIZEINFO2* r2) {
    // Release and result are served before the band is looked at, so the caller may pass any band
    // with them. Result does not delete the detector; the caller still has to send release.
    if (r.dwCommand > SLANTSIZE1_CMD_RESULT) return kErrSize;
    auto* detector = static_cast<CKeptDetector*>(r.pDetector);
    const Parameters p{r, r2};
    switch (r.dwCommand) {
    case SLANTSIZE1_CMD_RELEASE:
        delete detector;
        r.pDetector = nullptr;
        return 0;
    case SLANTSIZE1_CMD_RESULT:
        if (detector == nullptr) return kErrSize;
        return fetchResult(r, p, *detector);
    default: break;
    }
    CImg::tagIMGSET set{};
    // An all-zero set where the descriptor is refused: the detector's own
    // checks refuse it in turn.
    const bool readable = ImgSetFromCheckedInfo(band, set);
    if (r.dwCommand == SLANTSIZE1_CMD_INIT) return initialise(r, p, set);
    // A band command without a preceding init ends here, before the descriptor's own error is
    // reported.
    if (detector == nullptr) return kErrSize;
    if (!readable) return kErrParam;
    switch (r.dwCommand) {
    case SLANTSIZE1_CMD_FIRST: return detector->first(set);
    case SLANTSIZE1_CMD_MIDDLE: return detector->mid(set);
    default: return detector->last(set);
    }
}

}  // namespace

extern "C" int DetectSlantAndSize(tagKEZIMAGEINFO* band, tagSLANTSIZEINFO* record) noexcept {
    // The size is checked before any other field is read, since a shorter record would be read
    // past its end.
    if (record == nullptr || record->cbsize != sizeof(tagSLANTSIZEINFO)) return kErrSize;
    // The entry is noexcept, so an exception leaving it would terminate the process; the work
    // therefore runs inside the guard.
    return Kez::guardEntry(SizeDetector3::kDetectorFaults, [&] { return runCommand(band, *record, nullptr); });
}

extern "C" int DetectSlantAndSize2(tagKEZIMAGEINFO* band, tagSLANTSIZEINFO2* record) noexcept {
    // The size stands in the embedded info part but must be that of the whole longer record, so
    // each of the two entries refuses the other's record.
    if (record == nullptr || record->info.cbsize != sizeof(tagSLANTSIZEINFO2)) return kErrSize;
    return Kez::guardEntry(SizeDetector3::kDetectorFaults, [&] { return runCommand(band, record->info, record); });
}

// ---- straight lines ----

namespace {

// The line through two edge points, as CalcStraight makes it.
int lineThrough(tagSTRAIGHT& line, const Kez::tagPOINT& p1, const Kez::tagPOINT& p2) {
    // Two equal points fix no direction. The line is left as it was, and edgeWithOffsets can go on
    // to its next offset.
    if (p1.x == p2.x && p1.y == p2.y) return kOnePoint;
    line = {};
    if (p1.x == p2.x) {
        line.kind = tagSTRAIGHT::VERTICAL;
        line.x = static_cast<double>(p1.x);
    } else if (p1.y == p2.y) {
        line.kind = tagSTRAIGHT::HORIZONTAL;
        line.y = static_cast<double>(p1.y);
    } else {
        const double x1 = static_cast<double>(p1.x), y1 = static_cast<double>(p1.y);
        const double x2 = static_cast<double>(p2.x), y2 = static_cast<double>(p2.y);
        // The equal-x case is gone by now, so neither division is by zero. Points (100, 20) and
        // (300, 30) give a = -10 / -200 = 0.05 and b = (300 * 20 - 100 * 30) / 200 = 15. The kind
        // is not set in this branch: it stays as the reset above left it.
        line.a = (y1 - y2) / (x1 - x2);
        line.b = (x2 * y1 - x1 * y2) / (x2 - x1);
    }
    return 0;
}

// A scan from `start` by `step` over `count` pixels along a column (or a
// line) for the first paper pixel.
int firstPaper(CImg* img, Kez::tagPOINT& pt, long x, long y, long dx, long dy, long count) {
    for (long i = 0; i < count; ++i, x += dx, y += dy) {
        // A pixel of exactly 128 still counts as background. When the whole run holds no paper, pt
        // keeps its old value.
        if (img->get(x, y) > 128) {
            pt = {x, y};
            return 0;
        }
    }
    return kNoPoint;
}

bool columnInside(CImg* img, long x) { return img != nullptr && x >= 0 && x < img->width() && img->height() > 0; }
bool lineInside(CImg* img, long y) { return img != nullptr && y >= 0 && y < img->height() && img->width() > 0; }

using PointFinder = int (*)(CImg*, Kez::tagPOINT&, long);

// An edge line through the first paper pixels of two probes at `centre`
// -+ (`span` / 8 + offset).
int edgeLine(tagSTRAIGHT& line, CImg* img, int offset, bool columns, PointFinder find) {
    if (img == nullptr) return kNoPoint;
    const long span = columns ? img->width() : img->height();
    // For a width of 800 and offset 0 the reach is 100 and the probes stand at columns 300 and
    // 500; offset 9 moves them to 291 and 509. On a span below 8 with offset 0 both probes
    // coincide, which ends in kOnePoint.
    const long reach = span / 8 + offset;
    Kez::tagPOINT p1{}, p2{};
    if (int rc = find(img, p1, span / 2 - reach); rc != 0) return rc;
    if (int rc = find(img, p2, span / 2 + reach); rc != 0) return rc;
    return lineThrough(line, p1, p2);
}

// The first offset 0..9 that gives the edge's line.
int edgeWithOffsets(tagSTRAIGHT& line, CImg* img, int (*edge)(tagSTRAIGHT&, CImg*, int)) {
    int rc = kNoPoint;
    // Each retry moves both probes one pixel further out, which gets past a column or line without
    // paper. If all ten fail, the code of the last try is returned.
    for (int k = 0; k < 10; ++k)
        if ((rc = edge(line, img, k)) == 0) return 0;
    return rc;
}

Kez::tagPOINT truncatedPoint(double x, double y) { return {trunc_to_long(x), trunc_to_long(y)}; }

}  // namespace

int CalcStraight(tagSTRAIGHT& line, Kez::tagPOINT& p1, Kez::tagPOINT& p2) { return lineThrough(line, p1, p2); }

// Reads only a and b, so it suits sloped lines alone; DebugDrawStraight sorts out the other kinds
// first.
long SetXGetY(tagSTRAIGHT& line, long x) { return trunc_to_long(line.a * static_cast<double>(x) + line.b); }

int GetTopPoint(CImg* img, Kez::tagPOINT& pt, long position) {
    if (!columnInside(img, position)) return kNoPoint;
    return firstPaper(img, pt, position, 0, 0, 1, img->height());
}

int GetBottomPoint(CImg* img, Kez::tagPOINT& pt, long position) {
    if (!columnInside(img, position)) return kNoPoint;
    return firstPaper(img, pt, position, img->height() - 1, 0, -1, img->height());
}

int GetLeftPoint(CImg* img, Kez::tagPOINT& pt, long position) {
    if (!lineInside(img, position)) return kNoPoint;
    return firstPaper(img, pt, 0, position, 1, 0, img->width());
}

int GetRightPoint(CImg* img, Kez::tagPOINT& pt, long position) {
    if (!lineInside(img, position)) return kNoPoint;
    return firstPaper(img, pt, img->width() - 1, position, -1, 0, img->width());
}

int GetTopStraight(tagSTRAIGHT& line, CImg* img, int offset) { return edgeLine(line, img, offset, true, GetTopPoint); }
int GetBottomStraight(tagSTRAIGHT& line, CImg* img, int offset) {
    return edgeLine(line, img, offset, true, GetBottomPoint);
}
int GetLeftStraight(tagSTRAIGHT& line, CImg* img, int offset) { return edgeLine(line, img, offset, false, GetLeftPoint); }
int GetRightStraight(tagSTRAIGHT& line, CImg* img, int offset) {
    return edgeLine(line, img, offset, false, GetRightPoint);
}

int GetPaperLine(tagSTRAIGHT& top, tagSTRAIGHT& bottom, tagSTRAIGHT& left, tagSTRAIGHT& right, CImg* img) {
    // The first edge that fails ends the search, and the lines after it are not filled. Callers
    // may use the four lines only when 0 comes back.
    if (int rc = edgeWithOffsets(top, img, GetTopStraight); rc != 0) return rc;
    if (int rc = edgeWithOffsets(bottom, img, GetBottomStraight); rc != 0) return rc;
    if (int rc = edgeWithOffsets(left, img, GetLeftStraight); rc != 0) return rc;
    return edgeWithOffsets(right, img, GetRightStraight);
}

int CalcPointStraightandXParallel(tagSTRAIGHT& sloped, tagSTRAIGHT& horizontal, Kez::tagPOINT& pt) {
    if (sloped.a == 0) return kParallel;
    // Solves y = a * x + b for x: with a = 0.5, b = 10 and the horizontal at 30, x is 20 / 0.5 =
    // 40. The test above keeps a zero slope out of the division.
    pt = truncatedPoint((horizontal.y - sloped.b) / sloped.a, horizontal.y);
    return 0;
}

int CalcPointStraightandYParallel(tagSTRAIGHT& sloped, tagSTRAIGHT& vertical, Kez::tagPOINT& pt) {
    pt = truncatedPoint(vertical.x, sloped.a * vertical.x + sloped.b);
    return 0;
}

int CalcPointXParallelandYParallel(tagSTRAIGHT& horizontal, tagSTRAIGHT& vertical, Kez::tagPOINT& pt) {
    pt = truncatedPoint(vertical.x, horizontal.y);
    return 0;
}

int CalcPointFrom2Straights(tagSTRAIGHT& l1, tagSTRAIGHT& l2, Kez::tagPOINT& pt) {
    using K = tagSTRAIGHT;
    if (l1.kind == K::SLOPED && l2.kind == K::SLOPED) {
        // Only exactly equal slopes are refused. Nearly parallel lines pass and can meet far
        // outside the image.
        if (l1.a == l2.a) return kParallel;
        const double d = l1.a - l2.a;
        // For y = 0.5x + 10 and y = -0.5x + 50, d is 1, x is 50 - 10 = 40 and y is 25 + 5 = 30.
        pt = truncatedPoint((l2.b - l1.b) / d, (l1.a * l2.b - l2.a * l1.b) / d);
        return 0;
    }
    if (l1.kind == K::VERTICAL && l2.kind == K::HORIZONTAL) return CalcPointXParallelandYParallel(l2, l1, pt);
    if (l2.kind == K::VERTICAL && l1.kind == K::HORIZONTAL) return CalcPointXParallelandYParallel(l1, l2, pt);
    // What remains here is two verticals or two horizontals; they are refused even when they
    // coincide.
    if (l1.kind != K::SLOPED && l2.kind != K::SLOPED) return kNotCrossing;
    // Exactly one line is sloped now, so picking by kind makes the order of the arguments
    // irrelevant.
    tagSTRAIGHT& sloped = l1.kind == K::SLOPED ? l1 : l2;
    tagSTRAIGHT& special = l1.kind == K::SLOPED ? l2 : l1;
    if (special.kind == K::VERTICAL) return CalcPointStraightandYParallel(sloped, special, pt);
    return CalcPointStraightandXParallel(sloped, special, pt);
}

int CalcSlantFrom4Straight(tagSTRAIGHT& top, tagSTRAIGHT& bottom, tagSTRAIGHT& left, tagSTRAIGHT& right,
                           tagSLANTSIZEINFO2* record) {
    if (record == nullptr) return kErrSize;
    tagSLANTSIZEINFO& r = record->info;
    // Corners go straight into the record, so a failure part way leaves those already computed in
    // it. The rectangle and the slant vector are not touched.
    if (int rc = CalcPointFrom2Straights(left, bottom, r.leftBottom); rc != 0) return rc;
    if (int rc = CalcPointFrom2Straights(left, top, r.leftTop); rc != 0) return rc;
    if (int rc = CalcPointFrom2Straights(bottom, right, r.rightBottom); rc != 0) return rc;
    return CalcPointFrom2Straights(top, right, r.rightTop);
}

void DebugDrawStraight(CImg* img, tagSTRAIGHT& line) {
    if (img == nullptr) return;
    switch (line.kind) {
    case tagSTRAIGHT::VERTICAL:
        for (long y = 0; y < img->height(); ++y) img->put(trunc_to_long(line.x), y, 0xff);
        break;
    case tagSTRAIGHT::HORIZONTAL:
        for (long x = 0; x < img->width(); ++x) img->put(x, trunc_to_long(line.y), 0xff);
        break;
    default:
        // One pixel is set per column, so a steep line shows gaps between its pixels.
        for (long x = 0; x < img->width(); ++x) img->put(x, SetXGetY(line, x), 0xff);
        break;
    }
}

// ---- the whole page ----

extern "C" int DetectSlantAndSize3(tagKEZIMAGEINFO* page, tagSLANTSIZEINFO2* record) noexcept {
    if (record == nullptr || record->info.cbsize != sizeof(tagSLANTSIZEINFO2)) return kErrSize;
    return Kez::guardEntry(SizeDetector3::kDetectorFaults, [&] {
        CImg::tagIMGSET set{};
        // Here a refused descriptor is reported as kErrNoMem, whereas the band commands answer
        // kErrParam.
        if (!ImgSetFromCheckedInfo(page, set)) return kErrNoMem;
        std::unique_ptr<CImg> wrapped(CImg::Set(set));
        if (!wrapped) return kErrNoMem;
        // The probes compare one sample per pixel with 128, hence the gray image. Both images are
        // held by smart pointers and freed on every return.
        std::unique_ptr<CImg> gray(wrapped->gray());
        if (!gray) return kErrNoMem;
        tagSTRAIGHT top, bottom, left, right;
        if (int rc = GetPaperLine(top, bottom, left, right, gray.get()); rc != 0) return rc;
        return CalcSlantFrom4Straight(top, bottom, left, right, record);
    });
}

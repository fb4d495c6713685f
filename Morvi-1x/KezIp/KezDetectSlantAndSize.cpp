#include "KezIp/KezDetectSlantAndSize.h"

#include <new>

#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "KezIp/DetectSlantAndSizeEx_OneRadiate2.h"
#include "KezIp/DetectSlantAndSizeEx_OneRadiateEx.h"
#include "KezIp/DetectSlantFromFrame.h"

namespace {

// Detector factories by type; a type without one answers
// Kez::GEOERR_UNSUPPORTED. The detectors of types 8, 10, 11 and 13 are
// entered in this initialiser as their sources are added (an object file
// of the static library that only registered itself from a static
// initialiser would not be linked in).
constexpr std::uint32_t kFactoryTypes = 16;
PFN_CREATESLANTSIZEDETECTOR g_factories[kFactoryTypes] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 0-7
    CreateOneRadiateDetector,                                                 // 8
    nullptr,                                                                  // 9
    CreateSlantFromFrameDetector,                                             // 10: from a measured frame
    CreateOneRadiateWithDuplexDetector,                                       // 11
    nullptr,                                                                  // 12
    CreateDetectSlantAndSize_OneRadiateEx,                                    // 13
    nullptr,                                                                  // 14
    nullptr,                                                                  // 15
};

CDetectSlantAndSizeBase* createDetector(std::uint32_t type) {
    if (type >= kFactoryTypes || g_factories[type] == nullptr) return nullptr;
    return g_factories[type]();
}

}  // namespace

PFN_CREATESLANTSIZEDETECTOR SetSlantSizeDetectorFactory(std::uint32_t type, PFN_CREATESLANTSIZEDETECTOR create) {
    if (type >= kFactoryTypes) return nullptr;
    PFN_CREATESLANTSIZEDETECTOR previous = g_factories[type];
    g_factories[type] = create;
    return previous;
}

CDetectSlantAndSizeBase::~CDetectSlantAndSizeBase() = default;

int CDetectSlantAndSizeBase::FirstProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    return ImageProc(image, record);
}

int CDetectSlantAndSizeBase::MidProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    return ImageProc(image, record);
}

int CDetectSlantAndSizeBase::LastProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    return ImageProc(image, record);
}

int CDetectSlantAndSizeBase::ImageProc(tagKEZIMAGEINFO*, tagDETECTSLANTSIZEEXBASIC*) { return 0; }

int CDetectSlantAndSizeBase::PageProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    if (int rc = FirstProc(image, record); rc != 0) return rc;
    if (int rc = LastProc(nullptr, record); rc != 0) return rc;
    return ResultProc(image, record);
}

int CDetectSlantAndSizeBase::Proc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    const std::uint32_t command = record->dwCommand;
    int rc = Kez::GEOERR_PARAM;
    switch (command) {
    case SLANTSIZE_CMD_INIT: rc = InitProc(image, record); break;
    case SLANTSIZE_CMD_FIRST: rc = FirstProc(image, record); break;
    case SLANTSIZE_CMD_MIDDLE: rc = MidProc(image, record); break;
    case SLANTSIZE_CMD_LAST: rc = LastProc(image, record); break;
    case SLANTSIZE_CMD_RESULT: rc = ResultProc(image, record); break;
    case SLANTSIZE_CMD_PAGE:
        if (m_iState == -1 || m_iState == 0) {
            // Never initialised, or initialised with nothing fed: run the
            // whole page. A failure here leaves the state as it was.
            if (m_iState == -1) {
                if (int init = InitProc(image, record); init != 0) return init;
            }
            if (int page = PageProc(image, record); page != 0) return page;
            rc = 0;
        } else {
            // Bands or a page were fed already: only the result again.
            rc = ResultProc(image, record);
        }
        break;
    default: break;  // release (reaching here only by a direct call) and unknown commands
    }
    m_iState = static_cast<std::int32_t>(command);
    return rc;
}

void CDetectSlantAndSizeBase::Release() { delete this; }

void CDetectSlantAndSizeBase::WriteResult(tagDETECTSLANTSIZEEXBASIC* record, const tagDETECTSLANTSIZEEXRESULT& result) {
    if (record == nullptr) return;
    if (record->dwFlags & SLANTSIZE_FLAG_RECT) {
        record->rectXY = result.rectXY;
        record->rectSize = result.rectSize;
    }
    if (record->dwFlags & SLANTSIZE_FLAG_CORNERS) {
        record->leftTop = result.leftTop;
        record->rightTop = result.rightTop;
        record->leftBottom = result.leftBottom;
        record->rightBottom = result.rightBottom;
    }
    if (record->dwFlags & SLANTSIZE_FLAG_SLANT) record->slantVector = result.slantVector;
}

extern "C" int DetectSlantAndSizeEx(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) noexcept {
    if (record == nullptr || record->cbsize < sizeof(tagDETECTSLANTSIZEEXBASIC)) return Kez::GEOERR_PARAM;
    // Detectors signal failures from deep inside by throwing their code;
    // the guard makes them the result and the last error. Nothing leaves.
    return Kez::guardEntry(Kez::kGeometryEntryFaults, [&] {
        auto* detector = static_cast<CDetectSlantAndSizeBase*>(record->pDetector);
        if (record->dwCommand == SLANTSIZE_CMD_RELEASE) {
            if (detector != nullptr) detector->Release();
            record->pDetector = nullptr;
            return 0;
        }
        if (detector != nullptr && record->dwCommand == SLANTSIZE_CMD_INIT) return Kez::GEOERR_PARAM;
        if (detector == nullptr) {
            detector = createDetector(record->dwType);
            if (detector == nullptr) return Kez::GEOERR_UNSUPPORTED;
            record->pDetector = detector;
        }
        const std::uint32_t command = record->dwCommand;
        if (command >= SLANTSIZE_CMD_FIRST && command <= SLANTSIZE_CMD_LAST && !detector->CanBandProcess())
            return Kez::GEOERR_PARAM;
        return detector->Proc(image, record);
    });
}

extern "C" int ReleaseSlantSizeExHandle(tagDETECTSLANTSIZEEXBASIC* record) noexcept {
    return Kez::guardEntry(Kez::kGeometryEntryFaults, [&] {
        if (record != nullptr && record->pDetector != nullptr) {
            static_cast<CDetectSlantAndSizeBase*>(record->pDetector)->Release();
            record->pDetector = nullptr;
        }
        return 0;
    });
}

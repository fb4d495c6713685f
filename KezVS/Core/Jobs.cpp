/*
 * Turns brightness and contrast into gradation tables, and answers a staged job's calls by
 * forwarding them. Stop requests go to the end stage, while progress and paper counts come from
 * the batch control. Each call tests its pointer first, so a job that has neither yet still gives
 * a defined answer.
 */
#include "Core/Jobs.h"

#include <algorithm>
#include <cstring>

#include "Core/Driver.h"
#include "Core/EndSequence.h"
#include "Core/Log.h"
#include "Core/SequenceCtrl.h"
#include "Core/ModelLinks.h"
#include "Kez/Img.h"
#include "MorviZeddik/GRC.h"

void IScan::gamma(void* out, long, long brightness, long contrast, long colour) {
    if (out == nullptr) return;
    auto* table = static_cast<unsigned char*>(out);
    Kez::Morvi::tagGRCINFO info;
    std::memset(&info, 0, sizeof info);
    info.ulSize = sizeof info;
    // Clamping comes before the narrowing cast, which would otherwise wrap: 300 becomes 255 here,
    // not 44.
    info.ucBrightness = static_cast<std::uint8_t>(std::clamp(brightness, 0L, 255L));
    info.ucContrast = static_cast<std::uint8_t>(std::clamp(contrast, 0L, 255L));
    Kez::Morvi::CImg empty;
    // The image is empty because only the tables left in info are used; gray fills a different
    // table from the colour modes.
    Morvi_GRC(empty, &info, colour == 2 ? Kez::Morvi::COLORMODE_GRAY : Kez::Morvi::COLORMODE_COLOR, false);
    const std::uint8_t* from = colour == 2    ? info.ucGrayTable
                               : colour == 16 ? info.ucRedTable
                               : colour == 8  ? info.ucGreenTable
                               : colour == 4  ? info.ucBlueTable
                                              : nullptr;
    // A colour other than 2, 4, 8 or 16 copies nothing, so the zero test below then reads the
    // caller's own 256 bytes.
    if (from != nullptr) std::memcpy(table, from, 256);
    if (std::all_of(table, table + 256, [](unsigned char v) { return v == 0; })) {
        WriteErrorLog("data  array is all emty. ERROR");
        for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
    }
}

// ---------------------------------------------------------------- staged jobs

bool CStagedJob::scanning() { return ctrl() != nullptr && ctrl()->scanning(); }

long CStagedJob::abort() { return end_stage() != nullptr ? end_stage()->abort() : 0; }

long CStagedJob::stopbatch() { return end_stage() != nullptr ? end_stage()->stopbatch() : 0; }

long CStagedJob::get_image_status(long& images, long& status) {
    if (CSequenceCtrl* c = ctrl(); c != nullptr) return c->get_image_status(images, status);
    // Both outputs are cleared before the error returns, so the caller never reads stale counts.
    images = status = 0;
    return m_parent->bad_sequence();
}

long CStagedJob::get_imageinfo_status(long& infos) {
    if (CSequenceCtrl* c = ctrl(); c != nullptr) return c->get_imageinfo_status(infos);
    infos = 0;
    return m_parent->bad_sequence();
}

CBatchInformation* CStagedJob::batchinfo() {
    const CSequenceCtrl* c = ctrl();
    // The counters are copied at this moment, so the object does not follow later sheets; without
    // a batch control both are 0.
    return new CBatchInformation(c != nullptr ? static_cast<long>(c->paper_count()) : 0,
                                 c != nullptr ? static_cast<long>(c->skipped_paper_count()) : 0, m_parent);
}

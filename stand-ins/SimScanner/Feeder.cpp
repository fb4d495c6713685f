/*
 * Counts sheets through a scan: start sets how many may be fed, each successful feed moves to the
 * next sheet and clears the page state of the last, and faults, early ends and polls are then
 * looked up by that sheet's number.
 */
#include "SimScanner/Feeder.h"

#include <algorithm>

namespace KezSim {

Feeder::Feeder(const Scenario& scenario)
    : m_sheetFault(scenario.sheetFault),
      m_earlyEnd(scenario.earlyIli),
      m_scenarioEjectPolls(scenario.ejectPolls),
      m_scenarioLengthPolls(scenario.lengthPolls),
      m_ejectDoubleFeed(scenario.ejectDoubleFeed),
      m_left(scenario.sheets) {}

void Feeder::start(bool batch, bool flatbed) {
    m_flatbed = flatbed;
    m_toScan = flatbed ? 1 : batch ? m_left : std::min(m_left, 1L);
}

bool Feeder::feed(SheetFault& fault) {
    fault = SheetFault::None;
    if (m_toScan <= 0) return false;
    --m_toScan;
    if (!m_flatbed) --m_left;
    ++m_sheet;
    m_ended = false;
    m_ejectReads = m_lengthReads = 0;
    if (const auto it = m_sheetFault.find(m_sheet); it != m_sheetFault.end())
        fault = it->second == 1 ? SheetFault::Jam : it->second == 2 ? SheetFault::DoubleFeed : SheetFault::CoverOpen;
    return true;
}

long Feeder::pageBytes(long size) const {
    const auto it = m_earlyEnd.find(m_sheet);
    return it != m_earlyEnd.end() ? std::min(size, it->second) : size;
}

// With a count of 2, the first two reads after the page's end give false and the third true; a
// negative count never gives true. Reads made before the end use up nothing.
bool Feeder::done(const std::map<long, long>& polls, long& reads) const {
    if (!m_ended) return false;
    const auto it = polls.find(m_sheet);
    if (it == polls.end()) return true;
    return !(it->second < 0 || reads++ < it->second);
}

}  // namespace KezSim

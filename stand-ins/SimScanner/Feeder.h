// The sheet feeder the engine keeps for every personality that feeds
// sheets, with the scenario's sheet faults: how many sheets a SCAN takes,
// which sheet is in progress, the fault its first READ meets (jam, double
// feed, cover open), where its page ends early, and how long its eject
// record and paper length say "not yet" after its page has ended.
// Sheets are numbered from 1 in the order they are fed.
#pragma once

#include <map>

#include "SimScanner/Scenario.h"

namespace KezSim {

class Feeder {
public:
    enum class SheetFault { None, Jam, DoubleFeed, CoverOpen };

    explicit Feeder(const Scenario& scenario);

    long left() const { return m_left; }    // sheets in the feeder
    long sheet() const { return m_sheet; }  // the sheet in progress (0 before the first)
    // A SCAN takes every sheet in batch mode, else one; a flatbed page is
    // one page that takes no sheet from the feeder.
    void start(bool batch, bool flatbed);
    // STOP BATCH: no further sheet is fed; the one in progress ends.
    void stop() { m_toScan = 0; }
    // Sheets the SCAN still has to feed.
    long toScan() const { return m_toScan; }
    // Feeds the SCAN's next sheet (false when it has none left); `fault`
    // is what its first READ meets.
    bool feed(SheetFault& fault);
    // The bytes of the sheet's page that reach the host: its early end.
    long pageBytes(long size) const;

    // The sheet's page has ended.
    void pageEnded() { m_ended = true; }
    bool ended() const { return m_ended; }
    // One read of the eject record or the paper length: true once the page
    // has ended and the scenario's "not yet" answers are spent.
    bool ejected() { return done(m_scenarioEjectPolls, m_ejectReads); }
    bool lengthKnown() { return done(m_scenarioLengthPolls, m_lengthReads); }
    // The sheet's eject record reports a double feed.
    bool doubleFeedAtEject() const { return m_ejectDoubleFeed.count(m_sheet) != 0; }

private:
    bool done(const std::map<long, long>& polls, long& reads) const;

    std::map<long, unsigned char> m_sheetFault;
    std::map<long, long> m_earlyEnd;
    std::map<long, long> m_scenarioEjectPolls, m_scenarioLengthPolls;
    std::map<long, bool> m_ejectDoubleFeed;
    long m_left;
    long m_toScan = 0;
    long m_sheet = 0;
    bool m_flatbed = false;
    bool m_ended = false;
    long m_ejectReads = 0, m_lengthReads = 0;
};

}  // namespace KezSim

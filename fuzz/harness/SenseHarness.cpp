/*
 * Builds a sense record from the input, runs the lookups on it, repairs it with check_value,
 * repairs it again and repeats the lookups on the result. The sense object and the guarded buffer
 * are two views of one record, so byte copies taken before each step show what that step changed.
 * The order matters: the received fields must be saved before the first repair, since they decide
 * what it was allowed to fill in.
 */
#include "harness/SenseHarness.h"

#include <algorithm>
#include <vector>

#include "Command/SenseCmd.h"
#include "Core/Jobs.h"
#include "Core/KezVSLinux.h"
#include "Core/Processors.h"
#include "harness/GuardedBuffer.h"
#include "harness/GuardedSense.h"
#include "harness/HarnessTools.h"

namespace KezFuzz {
namespace {

// The four-iterator form also compares the lengths, so a size mismatch counts as a change.
bool unchanged(const std::vector<unsigned char>& before, const GuardedBuffer& buffer) {
    return std::equal(before.begin(), before.end(), buffer.data(), buffer.data() + buffer.size());
}

// The VS2 codes: the texts' 0 to 11, and 12 (sense key 3, 36h/00h),
// which has none.
constexpr long kHighestVs2 = 12;

// The agent's result code: 0 for no paper (a batch's regular end), 7 for
// a jam, 20 for a double feed, 17 for anything else.
long agentCode(const CSenseCmd& sense) {
    // Asked first, so a no-paper record answers 0 whatever its key and codes would give below.
    if (sense.IsNoPaper()) return 0;
    // The accessors answer signed values, where 80h reads as -128; without the cast the
    // comparisons with 0x80 and 0x81 would never hold.
    const auto asc = static_cast<unsigned char>(sense.additional_sense_code());
    const auto ascq = static_cast<unsigned char>(sense.additional_sense_code_qualifier());
    if (sense.sense_key() == 3 && asc == 0x80 && ascq == 0x00) return 7;
    if (sense.sense_key() == 3 && asc == 0x81 && ascq == 0x01) return 20;
    return 17;
}

const char* lookups(CSenseCmd& sense, const GuardedBuffer& buffer) {
    const std::vector<unsigned char> before(buffer.data(), buffer.data() + buffer.size());
    const long vs2 = sense2vserror(sense);
    if (vs2 < 0 || vs2 > kHighestVs2) return "a VS2 code outside its table";
    if (ErrorCodetoString(vs2) == nullptr) return "a VS2 code without a text";
    // Each per-key lookup gets the record whatever its own key is, so it must stay within the
    // table for keys that are not its own too.
    long (*const perKey[])(CSenseCmd&) = {sense2vserror_senskey1, sense2vserror_senskey2, sense2vserror_senskey3,
                                          sense2vserror_senskey4, sense2vserror_senskey5, sense2vserror_senskey6,
                                          sense2vserror_senskeyb, sense2vserror_senskeye};
    for (auto* lookup : perKey) {
        const long code = lookup(sense);
        if (code < 0 || code > kHighestVs2) return "a per-key VS2 code outside its table";
    }
    if (CTallyo::sense2tallyoerror(sense) != agentCode(sense)) return "a wrong agent result code";
    if (!unchanged(before, buffer)) return "a lookup changed the sense";
    if (!buffer.intact()) return "a lookup wrote past the host's buffer";
    return nullptr;
}

}  // namespace

const char* runSenseHandling(const std::uint8_t* data, std::size_t size) {
    installSink();
    Input in(data, size);
    GuardedSense guarded(in);
    CSenseCmd& sense = guarded.sense;
    GuardedBuffer& buffer = guarded.buffer;
    const bool whole = guarded.whole;

    if (const char* fault = lookups(sense, buffer)) return fault;

    // Taken before check_value, which works on the record in place; afterwards the received values
    // could no longer be told from the filled ones.
    const std::vector<unsigned char> received(buffer.data(), buffer.data() + buffer.size());
    const long key = sense.sense_key(), response = sense.error_code();
    const long additional = sense.additional_sense_length();
    const bool codes = sense.additional_sense_code() != 0 || sense.additional_sense_code_qualifier() != 0;
    check_value(sense);
    if (!buffer.intact()) return "the repair wrote past the host's buffer";
    // With both codes 0 there is nothing to repair, and not a byte may differ, for short records
    // as well as whole ones.
    if (!codes && !unchanged(received, buffer))
        return "the repair changed a record without codes";
    // A short record cannot hold all the fields, so only a whole one is held to the full result.
    if (whole && codes) {
        if (sense.sense_key() == 0 || sense.valid() != 1 || sense.error_code() == 0 ||
            sense.additional_sense_length() == 0)
            return "a repaired record still lacks a field";
        // Only fields that came in as 0 may be filled: a received key of 3 must still be 3, while
        // a key of 0 may become another.
        if ((key != 0 && sense.sense_key() != key) || (response != 0 && sense.error_code() != response) ||
            (additional != 0 && sense.additional_sense_length() != additional))
            return "the repair changed a field that was set";
        if (response == 0 && sense.error_code() != 0x70) return "a repaired response code not 70h";
        // The received bytes are cast to signed char to match the accessors: 81h compares as -127
        // on both sides. The residue is put together from bytes 3 to 6, highest first, so 00 00 01
        // 2C is 300.
        if (sense.additional_sense_code() != static_cast<signed char>(received[12]) ||
            sense.additional_sense_code_qualifier() != static_cast<signed char>(received[13]) ||
            sense.information_bytes() != static_cast<std::int32_t>(received[3] << 24 | received[4] << 16 |
                                                                   received[5] << 8 | received[6]))
            return "the repair changed the codes or the residue";
    }
    const std::vector<unsigned char> repaired(buffer.data(), buffer.data() + buffer.size());
    check_value(sense);
    if (!unchanged(repaired, buffer)) return "a second repair changed the record";
    // The agent's expected code is worked out anew from the repaired record, so the lookups are
    // held to its present fields, not to the received ones.
    return lookups(sense, buffer);
}

}  // namespace KezFuzz

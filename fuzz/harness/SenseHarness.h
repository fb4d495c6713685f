// Sense handling over hostile sense records: the repair of a scanner's
// sense data (check_value), the VS2 code of a record (sense2vserror and
// its per-key lookups) and the agent's result code (sense2tallyoerror),
// each over a host's buffer of 0 to 20 bytes. A repaired full record
// carries a key, the valid bit, a response code and an additional length,
// and a second repair changes nothing; the lookups change no byte and
// answer codes of their tables; a no-paper record is a batch's regular
// end for the agent; nothing reads or writes past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KezFuzz {

const char* runSenseHandling(const std::uint8_t* data, std::size_t size);

}  // namespace KezFuzz

// The record a stage's setInfo receives: present, and its size field naming
// the size of the record the stage expects.
#pragma once

namespace Kez::Morvi {

// The record at `info` when it is there and its ulSize is sizeof(Rec);
// null otherwise (the caller refuses the call).
template <class Rec>
Rec* stageRecord(void* info) {
    if (info == nullptr) return nullptr;
    auto* rec = static_cast<Rec*>(info);
    return rec->ulSize == sizeof(Rec) ? rec : nullptr;
}

}  // namespace Kez::Morvi

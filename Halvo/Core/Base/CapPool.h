// The data source's capability pool: every capability by id, built from
// descriptor tables, with the hooks that turn it into the saved-settings
// record and back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Halvo/Core/Base/Capability.h"
#include "Platform/Value.h"

// Initial data of a descriptor row, by container: a one-value points at its
// item (current and default); the others point at one of these.
struct SCapRangeData {
    const void* items;  // five items: current, default, maximum, minimum, step
};
struct SCapArrayData {
    std::uint32_t count;
    const void* items;
};
struct SCapEnumData {
    std::uint32_t count;
    const void* items;
    std::uint32_t defaultIndex;
    std::uint32_t currentIndex;
};

struct SMakeCapDesc {
    TW_UINT16 id;
    TW_UINT16 conType;   // TWON_ARRAY ... TWON_RANGE
    TW_UINT16 itemType;  // TWTY_ code or CAPTYPE_FLOAT
    const void* data;
    TW_UINT8 readOnly;
};

// The flattened settings as the platform's data value (kind Data), or a null
// value when there are none; a value of any other kind is no record.
using CapData = Kez::Platform::Value;

class CCapPool {
public:
    using Map = std::map<TW_UINT16, std::unique_ptr<CCapability>>;
    using FlattenFn = CapData (*)(CCapPool& pool, int* version);
    using UnflattenFn = void (*)(CCapPool& pool, const CapData& data, int version);

    // Takes ownership; replaces (and frees) a capability held under the same
    // id; a null capability is ignored. TWAIN's own string capabilities
    // (ids below 0x8000) are marked to cross to the host as C strings.
    void AppendCapability(TW_UINT16 id, std::unique_ptr<CCapability> capability);
    CCapability* GetCapability(TW_UINT16 id) const;

    // Builds and appends the rows in order; a row of another container type is
    // skipped. False when memory runs out (rows built so far stay).
    bool MakeCapabilities(const SMakeCapDesc* rows, std::uint32_t count);
    // Appends a copy of each of the other pool's capabilities, replacing the
    // same ids; false when a copy could not be made.
    bool Merge(const CCapPool& other);
    // True when every capability equals the other pool's of the same id (both
    // pools hold the same ids), compared by their native containers; ids in
    // the skip list count as equal.
    bool IsEqualToCapValues(const CCapPool& other, const TW_UINT16* skipIds, int count) const;

    void SetFlatteningFunction(FlattenFn fn) { m_flatten = fn; }
    void SetUnflatteningFunction(UnflattenFn fn) { m_unflatten = fn; }
    // The flattening hook's data and version; a null value without a hook.
    CapData Flatten(int* version);
    // Runs the unflattening hook when there is one.
    void Unflatten(const CapData& data, int version);

    const Map& Capabilities() const { return m_capabilities; }

private:
    Map m_capabilities;
    FlattenFn m_flatten = nullptr;
    UnflattenFn m_unflatten = nullptr;
};

// Compares two pool entries by id and native container, leaving out the
// listed ids.
class EqualCapability {
public:
    EqualCapability(const TW_UINT16* skipIds, int count);
    bool operator()(const CCapPool::Map::value_type& a, const CCapPool::Map::value_type& b) const;

private:
    std::vector<TW_UINT16> m_skip;
};

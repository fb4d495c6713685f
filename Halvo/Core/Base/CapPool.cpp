/*
 * Owns the capabilities in a map ordered by id, and builds, copies and compares them. Descriptor
 * rows and merged copies both enter through AppendCapability, so the C-string mark is set the same
 * way for each. Comparison walks two pools in step and lets EqualCapability judge each pair by
 * container bytes. Flattening is left to hooks, and without one it gives an empty value.
 */
#include "Halvo/Core/Base/CapPool.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Halvo/Core/Base/TwainMemory.h"

void CCapPool::AppendCapability(TW_UINT16 id, std::unique_ptr<CCapability> capability) {
    if (!capability) return;
    capability->SetCStringText(id < kFirstOwnCapability);
    // Replacing an entry destroys the old object, so a pointer GetCapability gave for this id
    // earlier is no longer valid.
    m_capabilities[id] = std::move(capability);
}

CCapability* CCapPool::GetCapability(TW_UINT16 id) const {
    auto it = m_capabilities.find(id);
    return it == m_capabilities.end() ? nullptr : it->second.get();
}

// row.data is untyped and is cast by conType alone, so a row must point at the structure its
// container type calls for. Null data is passed on as null items and a count of 0.
bool CCapPool::MakeCapabilities(const SMakeCapDesc* rows, std::uint32_t count) {
    try {
        for (std::uint32_t i = 0; i < count; ++i) {
            const SMakeCapDesc& row = rows[i];
            const bool readOnly = row.readOnly != 0;
            std::unique_ptr<CCapability> capability;
            switch (row.conType) {
            case TWON_ONEVALUE:
                capability = std::make_unique<CCapOneValue>(row.itemType, row.data, readOnly);
                break;
            case TWON_RANGE: {
                const auto* d = static_cast<const SCapRangeData*>(row.data);
                capability = std::make_unique<CCapRange>(row.itemType, d ? d->items : nullptr, readOnly);
                break;
            }
            case TWON_ARRAY: {
                const auto* d = static_cast<const SCapArrayData*>(row.data);
                capability = std::make_unique<CCapArray>(row.itemType, d ? d->count : 0, d ? d->items : nullptr,
                                                         readOnly);
                break;
            }
            case TWON_ENUMERATION: {
                const auto* d = static_cast<const SCapEnumData*>(row.data);
                capability = d ? std::make_unique<CCapEnum>(row.itemType, d->count, d->items, d->defaultIndex,
                                                            d->currentIndex, readOnly)
                               : std::make_unique<CCapEnum>(row.itemType, 0, nullptr, 0, 0, readOnly);
                break;
            }
            default:
                // Goes on to the next row, so an unknown container type does not count as a
                // failure.
                continue;
            }
            AppendCapability(row.id, std::move(capability));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Carries on after a failed copy, so false means partly merged, not unchanged. Ids that only this
// pool holds are kept.
bool CCapPool::Merge(const CCapPool& other) {
    bool all = true;
    for (const auto& [id, capability] : other.m_capabilities) {
        auto copy = capability->Duplicate();
        if (!copy) {
            all = false;
            continue;
        }
        try {
            AppendCapability(id, std::move(copy));
        } catch (const std::bad_alloc&) {
            all = false;
        }
    }
    return all;
}

bool CCapPool::IsEqualToCapValues(const CCapPool& other, const TW_UINT16* skipIds, int count) const {
    // Both maps are sorted by id, so entries pair up by position. Passing both end iterators makes
    // pools of different sizes unequal instead of reading past the shorter one.
    return std::equal(m_capabilities.begin(), m_capabilities.end(), other.m_capabilities.begin(),
                      other.m_capabilities.end(), EqualCapability(skipIds, count));
}

CapData CCapPool::Flatten(int* version) { return m_flatten ? m_flatten(*this, version) : CapData(); }

void CCapPool::Unflatten(const CapData& data, int version) {
    if (m_unflatten) m_unflatten(*this, data, version);
}

EqualCapability::EqualCapability(const TW_UINT16* skipIds, int count) {
    if (skipIds && count > 0) m_skip.assign(skipIds, skipIds + count);
}

bool EqualCapability::operator()(const CCapPool::Map::value_type& a, const CCapPool::Map::value_type& b) const {
    if (a.first != b.first) return false;
    // Comes after the id test, so a skipped id must still be present in both pools; only its value
    // is ignored.
    if (std::find(m_skip.begin(), m_skip.end(), a.first) != m_skip.end()) return true;
    TW_HANDLE ha = a.second->CreateNativeContainer();
    TW_HANDLE hb = b.second->CreateNativeContainer();
    bool equal = false;
    const std::size_t size = TwainMemory::KnownSize(ha);
    // Sizes must match before memcmp, which reads `size` bytes from both. A container that could
    // not be made counts as unequal, even when both are missing.
    if (ha && hb && size == TwainMemory::KnownSize(hb)) {
        const TwainMemory::Locked la(ha);
        const TwainMemory::Locked lb(hb);
        equal = la.data() && lb.data() && std::memcmp(la.data(), lb.data(), size) == 0;
    }
    // The locks' scope has ended by here, so neither block is freed while a Locked still refers to
    // it. Both handles are freed whatever the result.
    TwainMemory::Free(ha);
    TwainMemory::Free(hb);
    return equal;
}

/*
 * Stores capability values as raw bytes in the layout of their item type, converts them to and
 * from C++ numbers, and packs them into TWAIN containers or takes one value out of a host's
 * container. Numeric writes go through WriteValue and WriteAny to the virtual SetValue, where each
 * container kind applies its own rule; reads go through ReadValue and ReadAny to the virtual
 * GetValue. A host's container enters through AcceptsNativeContainer, which checks its type and
 * size before AcceptItem passes the one item on to SetValue. Going out, CreateNativeContainer
 * allocates a locked handle, fills it and unlocks it before returning it.
 */
#include "Halvo/Core/Base/Capability.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "Halvo/Core/Base/ByteIO.h"
#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/FloatSteps.h"
#include "Halvo/Core/Base/TwainMemory.h"

namespace {

// Offsets of the Linux containers.
constexpr std::size_t kItemTypeBytes = offsetof(TW_ONEVALUE, Item);
constexpr std::size_t kOneValueItem = offsetof(TW_ONEVALUE, Item);
constexpr std::size_t kArrayItems = offsetof(TW_ARRAY, ItemList);
constexpr std::size_t kEnumItems = offsetof(TW_ENUMERATION, ItemList);

// One range test is enough because the TWAIN codes of the four string types are consecutive;
// TWTY_FRAME lies just below TWTY_STR32 and stays out.
bool IsString(TW_UINT16 type) { return type >= TWTY_STR32 && type <= TWTY_STR255; }

using ByteIO::Load16;
using ByteIO::Load32;
using ByteIO::Store16;
using ByteIO::Store32;

std::vector<std::uint8_t> CopyItems(const void* items, std::size_t bytes) {
    std::vector<std::uint8_t> v(bytes);
    if (items && bytes) std::memcpy(v.data(), items, bytes);
    return v;
}

// Integers go through 64 bits, which keeps the sign, and are then cut to 32: int16 -2 becomes
// 0xFFFFFFFE, whose low 16 bits are again -2 for a 16-bit item. `signedTarget` matters only for a
// float, where it picks the signed or unsigned conversion.
template <class T> std::uint32_t IntegerBits(T value, bool signedTarget) {
    if constexpr (std::is_floating_point_v<T>)
        return signedTarget ? static_cast<std::uint32_t>(FloatSteps::ToInt32(value)) : FloatSteps::ToBits32(value);
    else
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(value));
}

template <class T> T FromInteger(std::int64_t v) {
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(v);
    else
        return static_cast<T>(static_cast<std::uint32_t>(v));
}

template <class T> T FromFloat(float v) {
    if constexpr (std::is_floating_point_v<T>)
        return v;
    else if constexpr (std::is_signed_v<T>)
        return FloatSteps::ToInt32(v);
    else
        return FloatSteps::ToBits32(v);
}

// A new container handle of `bytes`, locked into `data`; null, nothing
// held, when memory runs out.
TW_HANDLE NewLocked(std::size_t bytes, std::uint8_t*& data) {
    TW_HANDLE handle = TwainMemory::Allocate(bytes);
    if (!handle) return nullptr;
    data = static_cast<std::uint8_t*>(TwainMemory::Lock(handle));
    if (!data) {
        TwainMemory::Free(handle);
        return nullptr;
    }
    return handle;
}

// A host's container, read a few bytes at a time (TwainMemory::Read). A
// handle this source made is read only within its known size; a host's is
// trusted as far as its declared shape.
class BoundedContainer {
public:
    explicit BoundedContainer(TW_HANDLE handle) : m_handle(handle), m_known(TwainMemory::KnownSize(handle)) {}
    bool Fits(std::uint64_t bytes) const { return m_known == 0 || bytes <= m_known; }
    // The sum is made in 64 bits so that a large offset cannot wrap round in a 32-bit size_t and
    // pass the test. Fits runs first, so a span beyond a known size is never handed to
    // TwainMemory::Read.
    bool Read(std::size_t offset, void* out, std::size_t bytes) const {
        return Fits(std::uint64_t{offset} + bytes) && TwainMemory::Read(m_handle, offset, out, bytes);
    }
    bool Read16(std::size_t offset, std::uint16_t& value) const {
        std::uint8_t bytes[2];
        if (!Read(offset, bytes, sizeof bytes)) return false;
        value = Load16(bytes);
        return true;
    }
    bool Read32(std::size_t offset, std::uint32_t& value) const {
        std::uint8_t bytes[4];
        if (!Read(offset, bytes, sizeof bytes)) return false;
        value = Load32(bytes);
        return true;
    }

private:
    TW_HANDLE m_handle;
    std::size_t m_known;
};

// The largest item a container holds (a TW_STR255).
constexpr std::size_t kMostItemBytes = 256;

template <class C> std::unique_ptr<CCapability> CopyOf(const C& c) {
    try {
        return std::make_unique<C>(c);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

std::size_t CCapability::GetItemSize(TW_UINT16 itemType) {
    return itemType == CAPTYPE_FLOAT ? 4 : TwainItemBytes(itemType);
}

// Builds the stored bytes in `item` according to m_itemType and lets SetValue decide whether to
// take them, so a range still checks its bounds and an enumeration still wants a listed item.
// Integers too wide for the item keep their low bits: 300 written to a TWTY_UINT8 item gives 300 -
// 256 = 44.
template <class T> bool CCapability::WriteAny(T value, ECapProperty property) {
    std::uint8_t item[4] = {};
    switch (m_itemType) {
    case TWTY_INT8:
    case TWTY_UINT8:
        item[0] = static_cast<std::uint8_t>(IntegerBits(value, false));
        break;
    case TWTY_INT16:
    case TWTY_UINT16:
        Store16(item, static_cast<std::uint16_t>(IntegerBits(value, false)));
        break;
    // The test uses all 32 bits before narrowing: 0x10000 stores 1, while its low 16 bits alone
    // would have given 0.
    case TWTY_BOOL:
        // Any non-zero value is TRUE, and stored as 1.
        Store16(item, IntegerBits(value, false) != 0 ? 1 : 0);
        break;
    case TWTY_INT32:
        Store32(item, IntegerBits(value, true));
        break;
    case TWTY_UINT32:
        Store32(item, IntegerBits(value, false));
        break;
    case TWTY_FIX32: {
        const TW_FIX32 fix = FloatToFix32(static_cast<float>(value));
        std::memcpy(item, &fix, 4);
        break;
    }
    case CAPTYPE_FLOAT: {
        const float f = static_cast<float>(value);
        std::memcpy(item, &f, 4);
        break;
    }
    default:
        return false;
    }
    return SetValue(item, property);
}

bool CCapability::WriteValue(float v, ECapProperty p) { return WriteAny(v, p); }
bool CCapability::WriteValue(std::uint32_t v, ECapProperty p) { return WriteAny(v, p); }
bool CCapability::WriteValue(char v, ECapProperty p) { return WriteAny(v, p); }
bool CCapability::WriteValue(std::uint8_t v, ECapProperty p) { return WriteAny(v, p); }
bool CCapability::WriteValue(std::int16_t v, ECapProperty p) { return WriteAny(v, p); }
bool CCapability::WriteValue(std::uint16_t v, ECapProperty p) { return WriteAny(v, p); }
bool CCapability::WriteValue(std::int32_t v, ECapProperty p) { return WriteAny(v, p); }

// Fetches the raw item into a zeroed buffer and widens it by item type. Where GetValue copies
// nothing, as in an array or an enumeration whose index lies outside its list, the zeros stay and
// the result is 0 with a true return.
template <class T> bool CCapability::ReadAny(T& out, ECapProperty property) const {
    const std::size_t size = ItemSize();
    // Larger items, strings and frames among them, must be turned away before GetValue, which
    // would copy ItemSize() bytes into the 8-byte buffer.
    if (size == 0 || size > 4) return false;
    std::uint8_t b[8] = {};
    GetValue(b, property);
    switch (m_itemType) {
    case TWTY_INT8:
        out = FromInteger<T>(static_cast<std::int8_t>(b[0]));
        return true;
    case TWTY_INT16:
        out = FromInteger<T>(static_cast<std::int16_t>(Load16(b)));
        return true;
    case TWTY_UINT8:
        out = FromInteger<T>(b[0]);
        return true;
    case TWTY_UINT16:
    case TWTY_BOOL:
        out = FromInteger<T>(Load16(b));
        return true;
    case TWTY_INT32:
        out = FromInteger<T>(static_cast<std::int32_t>(Load32(b)));
        return true;
    case TWTY_UINT32:
        out = FromInteger<T>(Load32(b));
        return true;
    case TWTY_FIX32: {
        TW_FIX32 fix;
        std::memcpy(&fix, b, 4);
        out = FromFloat<T>(Fix32ToFloat(fix));
        return true;
    }
    case CAPTYPE_FLOAT: {
        float f;
        std::memcpy(&f, b, 4);
        out = FromFloat<T>(f);
        return true;
    }
    default:
        return false;
    }
}

bool CCapability::ReadValue(std::uint32_t& out, ECapProperty p) const { return ReadAny(out, p); }
bool CCapability::ReadValue(std::int32_t& out, ECapProperty p) const { return ReadAny(out, p); }
bool CCapability::ReadValue(float& out, ECapProperty p) const { return ReadAny(out, p); }

// Fills ItemSize() bytes of `out` whichever branch runs, so the caller must have that much room.
// With C-string text on, the bytes 3 'a' 'b' 'c' leave as 'a' 'b' 'c' followed by zeros.
void CCapability::ExportItem(const std::uint8_t* item, std::uint8_t* out) const {
    const std::size_t size = ItemSize();
    if (m_itemType == CAPTYPE_FLOAT) {
        float f;
        std::memcpy(&f, item, 4);
        const TW_FIX32 fix = FloatToFix32(f);
        std::memcpy(out, &fix, 4);
    } else if (IsString(m_itemType) && m_cStringText) {
        // Capping at size - 1 leaves at least one byte for the terminating NUL and keeps the read
        // inside the item even if the length byte claims more.
        const std::size_t length = std::min<std::size_t>(item[0], size - 1);
        std::memcpy(out, item + 1, length);
        std::memset(out + length, 0, size - length);
    } else {
        std::memcpy(out, item, size);
    }
}

bool CCapability::ImportItem(const std::uint8_t* in, std::uint8_t* item) const {
    const std::size_t size = ItemSize();
    if (IsString(m_itemType) && m_cStringText) {
        // The NUL must be found within the item, which limits the length to size - 1; for the
        // largest item of 256 bytes that is 255, still storable in the length byte.
        const void* end = std::memchr(in, 0, size);
        if (!end) return false;
        const std::size_t length = static_cast<const std::uint8_t*>(end) - in;
        // Clearing the item first gives equal texts equal bytes, which matters to the whole-item
        // comparison in CCapArray::SetValue.
        std::memset(item, 0, size);
        item[0] = static_cast<std::uint8_t>(length);
        std::memcpy(item + 1, in, length);
        return true;
    }
    if (IsString(m_itemType) && in[0] >= size) return false;  // length beyond its item
    std::memcpy(item, in, size);
    return true;
}

bool CCapability::AcceptItem(const std::uint8_t* item, TW_UINT16 hostType, bool asEnumElement) {
    if (hostType == TWTY_FIX32) {
        // A native Fix32 item is stored bit for bit; only a CAPTYPE_FLOAT item needs the
        // conversion, because HostItemType() shows it to the host as Fix32.
        if (m_itemType != CAPTYPE_FLOAT) return SetValue(item, kCapCurrent);
        TW_FIX32 fix;
        std::memcpy(&fix, item, 4);
        return WriteValue(Fix32ToFloat(fix));
    }
    if (hostType == TWTY_FRAME || IsString(hostType)) {
        std::uint8_t converted[256];
        return ImportItem(item, converted) && SetValue(converted, kCapCurrent);
    }
    // One-values and ranges carry integers in a full 32-bit word, which WriteValue narrows to the
    // item: 0x0000FFFE for a TWTY_INT16 is stored as 0xFFFE, that is -2. Enumeration elements are
    // packed at their own width and go through the switch below.
    if (!asEnumElement) return WriteValue(Load32(item));
    switch (hostType) {
    case TWTY_INT8:
        return WriteValue(static_cast<char>(item[0]));
    case TWTY_INT16:
        return WriteValue(static_cast<std::int16_t>(Load16(item)));
    case TWTY_INT32:
        return WriteValue(static_cast<std::int32_t>(Load32(item)));
    case TWTY_UINT8:
        return WriteValue(item[0]);
    case TWTY_UINT16:
    case TWTY_BOOL:
        return WriteValue(Load16(item));
    case TWTY_UINT32:
        return WriteValue(Load32(item));
    default:
        return false;
    }
}

// Refusals come before any change, the read-only one first. The container kind need not match the
// capability's own, so a one-value can pick an element of an enumeration; SetValue has the last
// word.
TW_UINT16 CCapability::AcceptsNativeContainer(TW_UINT16 containerType, TW_HANDLE handle) {
    if (m_readOnly) return TWCC_CAPBADOPERATION;
    if (!handle) return TWCC_BADVALUE;
    const BoundedContainer container(handle);
    TW_UINT16 hostType = 0;
    if (!container.Fits(kItemTypeBytes) || !container.Read16(0, hostType)) return TWCC_BADVALUE;
    const std::size_t size = GetItemSize(hostType);
    // The type must be exactly the one shown to the host, and the size limit keeps the reads below
    // within the `item` buffer.
    if (hostType != HostItemType() || size == 0 || size > kMostItemBytes) return TWCC_BADVALUE;

    // Only the item taken is read: a one-value's (at least its 32-bit
    // word), an enumeration's current element, a range's current value.
    std::uint8_t item[kMostItemBytes] = {};
    bool taken = false;
    switch (containerType) {
    case TWON_ONEVALUE:
        if (!container.Fits(kOneValueItem + std::max<std::size_t>(size, 4)) ||
            !container.Read(kOneValueItem, item, std::max<std::size_t>(size, 4)))
            return TWCC_BADVALUE;
        taken = AcceptItem(item, hostType, false);
        break;
    case TWON_ENUMERATION: {
        std::uint32_t count = 0, current = 0;
        if (!container.Fits(kEnumItems) || !container.Read32(offsetof(TW_ENUMERATION, NumItems), count) ||
            !container.Read32(offsetof(TW_ENUMERATION, CurrentIndex), current))
            return TWCC_BADVALUE;
        // The whole declared list must fit, not just the element taken, and 64-bit arithmetic
        // keeps count * size from wrapping. With count 3, current 2 and 2-byte items, 6 bytes must
        // follow the header and the element is read 4 bytes into them; current 3 is refused.
        if (current >= count || !container.Fits(kEnumItems + std::uint64_t{count} * size) ||
            !container.Read(kEnumItems + std::size_t{current} * size, item, size))
            return TWCC_BADVALUE;
        taken = AcceptItem(item, hostType, true);
        break;
    }
    case TWON_RANGE:
        // A range holds 32-bit values only.
        if (size > 4 || !container.Fits(sizeof(TW_RANGE)) ||
            !container.Read(offsetof(TW_RANGE, CurrentValue), item, 4))
            return TWCC_BADVALUE;
        taken = AcceptItem(item, hostType, false);
        break;
    default:
        return TWCC_BADVALUE;
    }
    return taken ? TWCC_SUCCESS : TWCC_BADVALUE;
}

std::optional<std::vector<TW_UINT16>> CCapability::ReadUInt16Array(TW_HANDLE handle, std::uint32_t maxCount) {
    if (!handle) return std::nullopt;
    const BoundedContainer container(handle);
    TW_UINT16 itemType = 0;
    std::uint32_t count = 0;
    if (!container.Fits(kArrayItems) || !container.Read16(0, itemType) ||
        !container.Read32(offsetof(TW_ARRAY, NumItems), count))
        return std::nullopt;
    // `maxCount` is tested before the vector is allocated, so a huge count in the container cannot
    // lead to a huge allocation.
    if (itemType != TWTY_UINT16 || count > maxCount ||
        !container.Fits(kArrayItems + std::uint64_t{count} * sizeof(TW_UINT16)))
        return std::nullopt;
    std::vector<std::uint8_t> bytes(std::size_t{count} * sizeof(TW_UINT16));
    if (!container.Read(kArrayItems, bytes.data(), bytes.size())) return std::nullopt;
    std::vector<TW_UINT16> items(count);
    for (std::uint32_t i = 0; i < count; ++i) items[i] = Load16(bytes.data() + std::size_t{i} * sizeof(TW_UINT16));
    return items;
}

// --- one value -------------------------------------------------------------

CCapOneValue::CCapOneValue(TW_UINT16 itemType, const void* item, bool readOnly)
    : CCapability(itemType, readOnly), m_current(CopyItems(item, ItemSize())), m_default(m_current) {}

std::unique_ptr<CCapability> CCapOneValue::Duplicate() const { return CopyOf(*this); }

void CCapOneValue::GetValue(void* out, ECapProperty property) const {
    const auto& v = property == kCapDefault ? m_default : m_current;
    std::memcpy(out, v.data(), v.size());
}

bool CCapOneValue::SetValue(const void* in, ECapProperty property) {
    if (!in) return false;
    auto& v = property == kCapDefault ? m_default : m_current;
    std::memcpy(v.data(), in, v.size());
    return true;
}

// The default overwrites the current value and itself stays as it was; CCapRange inherits this.
void CCapOneValue::Reset() { m_current = m_default; }

TW_HANDLE CCapOneValue::CreateNativeContainer() const {
    const std::size_t size = ItemSize();
    const std::size_t bytes = size <= 4 ? kOneValueItem + 4 + size : 2 * size + kOneValueItem + 4;
    std::uint8_t* c = nullptr;
    TW_HANDLE handle = NewLocked(bytes, c);
    if (!handle) return nullptr;
    Store16(c, HostItemType());
    // Integer items are widened to the container's 32-bit word: a TWTY_INT8 of -1 is written as
    // 0xFFFFFFFF, not as a single byte.
    std::uint32_t item = 0;
    // Floats become Fix32, a Fix32 keeps its fraction, frames and strings go whole.
    if (m_itemType == CAPTYPE_FLOAT || m_itemType == TWTY_FIX32 || size > 4)
        ExportItem(m_current.data(), c + kOneValueItem);
    else if (ReadValue(item))
        Store32(c + kOneValueItem, item);
    TwainMemory::Unlock(handle);
    return handle;
}

// --- range -----------------------------------------------------------------

CCapRange::CCapRange(TW_UINT16 itemType, const void* items, bool readOnly)
    : CCapOneValue(itemType, items, readOnly) {
    // The base constructor has used the first item for both current and default; the default is
    // now replaced by the second. For 4-byte items default, maximum, minimum and step are read
    // from bytes 4, 8, 12 and 16. Null `items` gives zero for all of them.
    const std::size_t size = ItemSize();
    const auto* p = static_cast<const std::uint8_t*>(items);
    m_default = CopyItems(p ? p + size : nullptr, size);
    m_maximum = CopyItems(p ? p + 2 * size : nullptr, size);
    m_minimum = CopyItems(p ? p + 3 * size : nullptr, size);
    m_step = CopyItems(p ? p + 4 * size : nullptr, size);
}

std::unique_ptr<CCapability> CCapRange::Duplicate() const { return CopyOf(*this); }

void CCapRange::GetValue(void* out, ECapProperty property) const {
    const std::vector<std::uint8_t>* v = &m_current;
    switch (property) {
    case kCapMaximum: v = &m_maximum; break;
    case kCapMinimum: v = &m_minimum; break;
    case kCapStep: v = &m_step; break;
    case kCapDefault: v = &m_default; break;
    default: break;
    }
    std::memcpy(out, v->data(), v->size());
}

bool CCapRange::SetValue(const void* in, ECapProperty property) {
    if (!in) return false;
    float maximum = 0, minimum = 0, value = 0;
    if (!ReadValue(maximum, kCapMaximum) || !ReadValue(minimum, kCapMinimum)) return false;
    if (m_itemType == CAPTYPE_FLOAT) {
        std::memcpy(&value, in, 4);
    } else {
        // ItemSize() is at most 4 here, because the ReadValue calls above fail for larger items,
        // so the copy fits `bits` and unused bytes stay zero.
        std::uint8_t bits[4] = {};
        std::memcpy(bits, in, ItemSize());
        TW_FIX32 fix;
        std::memcpy(&fix, bits, 4);
        value = Fix32ToFloat(fix);
    }
    if (!(maximum >= value && value >= minimum)) return false;  // NaN refused too
    return CCapOneValue::SetValue(in, property);
}

TW_HANDLE CCapRange::CreateNativeContainer() const {
    std::uint8_t* c = nullptr;
    TW_HANDLE handle = NewLocked(sizeof(TW_RANGE), c);
    if (!handle) return nullptr;
    Store16(c, HostItemType());
    const std::pair<ECapProperty, std::size_t> fields[] = {
        {kCapMinimum, offsetof(TW_RANGE, MinValue)},     {kCapMaximum, offsetof(TW_RANGE, MaxValue)},
        {kCapStep, offsetof(TW_RANGE, StepSize)},        {kCapDefault, offsetof(TW_RANGE, DefaultValue)},
        {kCapCurrent, offsetof(TW_RANGE, CurrentValue)},
    };
    // Each value field of a TWAIN range is 32 bits wide, so smaller integers are widened through
    // ReadValue and floats become Fix32. A property left out of the table would leave its field
    // zero.
    for (const auto& [property, offset] : fields) {
        std::uint8_t item[4] = {};
        GetValue(item, property);
        std::uint32_t value = 0;
        if (m_itemType == CAPTYPE_FLOAT || m_itemType == TWTY_FIX32)
            ExportItem(item, c + offset);
        else if (ReadValue(value, property))
            Store32(c + offset, value);
    }
    TwainMemory::Unlock(handle);
    return handle;
}

// --- array -----------------------------------------------------------------

CCapArray::CCapArray(TW_UINT16 itemType, std::uint32_t count, const void* items, bool readOnly)
    : CCapability(itemType, readOnly), m_items(CopyItems(items, std::size_t{count} * ItemSize())), m_count(count) {}

std::unique_ptr<CCapability> CCapArray::Duplicate() const { return CopyOf(*this); }

// A linear search, so of equal items the first index wins. The text rule compares the length byte
// and that many characters and ignores what follows them; otherwise all ItemSize() bytes must
// agree.
std::uint32_t CCapArray::Find(const std::uint8_t* item, bool asText) const {
    const std::size_t size = ItemSize();
    for (std::uint32_t i = 0; i < m_count; ++i) {
        const std::uint8_t* held = Item(i);
        if (asText) {
            if (held[0] == item[0] && item[0] < size && std::memcmp(held + 1, item + 1, item[0]) == 0) return i;
        } else if (std::memcmp(held, item, size) == 0) {
            return i;
        }
    }
    return m_count;
}

// The property is ignored. An item already held counts as success without a change, and the
// comparison covers the whole item even for strings, so equal texts with different trailing bytes
// are both kept.
bool CCapArray::SetValue(const void* in, ECapProperty) {
    if (!in) return false;
    const auto* item = static_cast<const std::uint8_t*>(in);
    if (Find(item, false) < m_count) return true;
    // One more item would wrap m_count to 0 while the bytes remained.
    if (m_count == UINT32_MAX) return false;
    m_items.insert(m_items.end(), item, item + ItemSize());
    ++m_count;
    return true;
}

TW_HANDLE CCapArray::NewList(std::size_t header, std::size_t tail, std::uint8_t*& data) const {
    const std::size_t size = ItemSize();
    TW_HANDLE handle = NewLocked(header + std::size_t{m_count} * size + tail, data);
    if (!handle) return nullptr;
    Store16(data, HostItemType());
    // The TW_ARRAY offset serves enumerations too, because NumItems follows ItemType directly in
    // both structures.
    Store32(data + offsetof(TW_ARRAY, NumItems), m_count);
    // Items are packed at their own width: with 2-byte items the third starts at header + 4.
    for (std::uint32_t i = 0; i < m_count; ++i) ExportItem(Item(i), data + header + std::size_t{i} * size);
    return handle;
}

TW_HANDLE CCapArray::CreateNativeContainer() const {
    std::uint8_t* data = nullptr;
    TW_HANDLE handle = NewList(kArrayItems, 1, data);
    if (handle) TwainMemory::Unlock(handle);
    return handle;
}

// --- enumeration -----------------------------------------------------------

CCapEnum::CCapEnum(TW_UINT16 itemType, std::uint32_t count, const void* items, std::uint32_t defaultIndex,
                   std::uint32_t currentIndex, bool readOnly)
    : CCapArray(itemType, count, items, readOnly), m_currentIndex(currentIndex), m_defaultIndex(defaultIndex) {}

std::unique_ptr<CCapability> CCapEnum::Duplicate() const { return CopyOf(*this); }

// An index outside the list copies nothing and leaves `out` as it was; an empty list has no valid
// index, so it takes this path.
void CCapEnum::GetValue(void* out, ECapProperty property) const {
    const std::uint32_t index = property == kCapDefault ? m_defaultIndex : m_currentIndex;
    if (index < m_count) std::memcpy(out, Item(index), ItemSize());
}

// Only an index moves; the list never grows here. Strings match by text, so bytes after the text
// in `in` do not matter, and an item not in the list is refused with both indices unchanged.
bool CCapEnum::SetValue(const void* in, ECapProperty property) {
    if (!in) return false;
    const std::uint32_t index = Find(static_cast<const std::uint8_t*>(in), IsString(m_itemType));
    if (index >= m_count) return false;
    (property == kCapDefault ? m_defaultIndex : m_currentIndex) = index;
    return true;
}

TW_HANDLE CCapEnum::CreateNativeContainer() const {
    std::uint8_t* data = nullptr;
    TW_HANDLE handle = NewList(kEnumItems, 1, data);
    if (!handle) return nullptr;
    // Both indices are written before Unlock, since NewList hands the handle back locked and
    // `data` is usable only while it stays so.
    Store32(data + offsetof(TW_ENUMERATION, CurrentIndex), m_currentIndex);
    Store32(data + offsetof(TW_ENUMERATION, DefaultIndex), m_defaultIndex);
    TwainMemory::Unlock(handle);
    return handle;
}

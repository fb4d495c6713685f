// A capability of the data source and its four container kinds.
//
// Every setting is held as a typed value (or list of values) with a current
// and a default, and crosses to the host as the TWAIN container the host asks
// for. Inside the source strings are length-byte strings; TWAIN's own string
// capabilities cross to a Linux host as C strings (the pool marks them).
// Containers the source makes are checked against their known handle size
// before they are read; a host's container is trusted only as far as the
// shape it declares, and an element outside it is never read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Halvo/Core/Base/Twain.h"

// A value held as a float inside the source, presented to the host as TWTY_FIX32.
inline constexpr TW_UINT16 CAPTYPE_FLOAT = 256;

// Which value inside a container an access addresses.
enum ECapProperty : int {
    kCapCurrent = 0,
    kCapDefault = 1,
    kCapMaximum = 2,
    kCapMinimum = 3,
    kCapStep = 4,
};

class CCapability {
public:
    CCapability(TW_UINT16 itemType, bool readOnly) : m_itemType(itemType), m_readOnly(readOnly) {}
    virtual ~CCapability() = default;

    virtual TW_UINT16 GetContainerType() const = 0;
    // A deep copy, or null when memory runs out.
    virtual std::unique_ptr<CCapability> Duplicate() const = 0;
    // Copies one item of the property (nothing for an array).
    virtual void GetValue(void* out, ECapProperty property) const = 0;
    // Takes one item; false when refused, the capability unchanged.
    virtual bool SetValue(const void* in, ECapProperty property) = 0;
    // The current value becomes the default.
    virtual void Reset() = 0;
    // A new zero-filled handle (TwainMemory) holding the container, or null.
    virtual TW_HANDLE CreateNativeContainer() const = 0;
    // Takes the current value from a host's container; a condition code,
    // TWCC_SUCCESS when taken.
    virtual TW_UINT16 AcceptsNativeContainer(TW_UINT16 containerType, TW_HANDLE handle);

    // Bytes of one item; 0 for a code that is no item type.
    static std::size_t GetItemSize(TW_UINT16 itemType);
    // The items of a host's TWON_ARRAY of TWTY_UINT16, read as bounded as
    // AcceptsNativeContainer reads; none for a null handle, another item
    // type, a handle too short for its items, or more than `maxCount` items.
    static std::optional<std::vector<TW_UINT16>> ReadUInt16Array(TW_HANDLE handle, std::uint32_t maxCount);

    TW_UINT16 ItemType() const { return m_itemType; }
    bool IsReadOnly() const { return m_readOnly; }
    // String items cross to the host NUL-terminated instead of length-prefixed.
    void SetCStringText(bool on) { m_cStringText = on; }
    bool CStringText() const { return m_cStringText; }

    // Converts a value to the item type and sets it; false for frames,
    // strings and unknown types (nothing written) or when SetValue refuses.
    bool WriteValue(float value, ECapProperty property = kCapCurrent);
    bool WriteValue(std::uint32_t value, ECapProperty property = kCapCurrent);
    bool WriteValue(char value, ECapProperty property = kCapCurrent);
    bool WriteValue(std::uint8_t value, ECapProperty property = kCapCurrent);
    bool WriteValue(std::int16_t value, ECapProperty property = kCapCurrent);
    bool WriteValue(std::uint16_t value, ECapProperty property = kCapCurrent);
    bool WriteValue(std::int32_t value, ECapProperty property = kCapCurrent);

    // Reads a property converted from the item type; false for frames,
    // strings and unknown types.
    bool ReadValue(std::uint32_t& out, ECapProperty property = kCapCurrent) const;
    bool ReadValue(std::int32_t& out, ECapProperty property = kCapCurrent) const;
    bool ReadValue(float& out, ECapProperty property = kCapCurrent) const;

protected:
    std::size_t ItemSize() const { return GetItemSize(m_itemType); }
    // The item type the host sees.
    TW_UINT16 HostItemType() const { return m_itemType == CAPTYPE_FLOAT ? TWTY_FIX32 : m_itemType; }
    // One stored item as it crosses to the host, ItemSize() bytes.
    void ExportItem(const std::uint8_t* item, std::uint8_t* out) const;
    // A string or frame item as it comes from the host into `item`; false
    // when the text does not fit its item.
    bool ImportItem(const std::uint8_t* in, std::uint8_t* item) const;

    template <class T> bool WriteAny(T value, ECapProperty property);
    template <class T> bool ReadAny(T& out, ECapProperty property) const;
    // Takes one item of the host's type from a container.
    bool AcceptItem(const std::uint8_t* item, TW_UINT16 hostType, bool asEnumElement);

    TW_UINT16 m_itemType;
    bool m_readOnly;
    bool m_cStringText = false;
};

// TWON_ONEVALUE: a current and a default item.
class CCapOneValue : public CCapability {
public:
    // `item` becomes current and default.
    CCapOneValue(TW_UINT16 itemType, const void* item, bool readOnly);

    TW_UINT16 GetContainerType() const override { return TWON_ONEVALUE; }
    std::unique_ptr<CCapability> Duplicate() const override;
    void GetValue(void* out, ECapProperty property) const override;
    bool SetValue(const void* in, ECapProperty property) override;
    void Reset() override;
    TW_HANDLE CreateNativeContainer() const override;

protected:
    std::vector<std::uint8_t> m_current;
    std::vector<std::uint8_t> m_default;
};

// TWON_RANGE: adds maximum, minimum and step; a value outside the bounds is
// refused (the step is not tested).
class CCapRange : public CCapOneValue {
public:
    // Five consecutive items: current, default, maximum, minimum, step.
    CCapRange(TW_UINT16 itemType, const void* items, bool readOnly);

    TW_UINT16 GetContainerType() const override { return TWON_RANGE; }
    std::unique_ptr<CCapability> Duplicate() const override;
    void GetValue(void* out, ECapProperty property) const override;
    bool SetValue(const void* in, ECapProperty property) override;
    TW_HANDLE CreateNativeContainer() const override;

private:
    std::vector<std::uint8_t> m_maximum;
    std::vector<std::uint8_t> m_minimum;
    std::vector<std::uint8_t> m_step;
};

// TWON_ARRAY: an ordered list without current or default; setting appends an
// item not yet in the list.
class CCapArray : public CCapability {
public:
    CCapArray(TW_UINT16 itemType, std::uint32_t count, const void* items, bool readOnly);

    TW_UINT16 GetContainerType() const override { return TWON_ARRAY; }
    std::unique_ptr<CCapability> Duplicate() const override;
    void GetValue(void* out, ECapProperty property) const override {}
    bool SetValue(const void* in, ECapProperty property) override;
    void Reset() override {}
    TW_HANDLE CreateNativeContainer() const override;

    std::uint32_t Count() const { return m_count; }
    const std::uint8_t* Item(std::uint32_t index) const { return m_items.data() + index * ItemSize(); }

protected:
    // A list container, left locked in `data`: `header` bytes, then the
    // items, then `tail` spare bytes.
    TW_HANDLE NewList(std::size_t header, std::size_t tail, std::uint8_t*& data) const;
    // Index of the first item equal to `item` (string rule when `asText`), or Count().
    std::uint32_t Find(const std::uint8_t* item, bool asText) const;

    std::vector<std::uint8_t> m_items;
    std::uint32_t m_count;
};

// TWON_ENUMERATION: a list with a current and a default index; setting
// selects an equal item.
class CCapEnum : public CCapArray {
public:
    CCapEnum(TW_UINT16 itemType, std::uint32_t count, const void* items, std::uint32_t defaultIndex,
             std::uint32_t currentIndex, bool readOnly);

    TW_UINT16 GetContainerType() const override { return TWON_ENUMERATION; }
    std::unique_ptr<CCapability> Duplicate() const override;
    void GetValue(void* out, ECapProperty property) const override;
    bool SetValue(const void* in, ECapProperty property) override;
    void Reset() override { m_currentIndex = m_defaultIndex; }
    TW_HANDLE CreateNativeContainer() const override;

    std::uint32_t CurrentIndex() const { return m_currentIndex; }
    std::uint32_t DefaultIndex() const { return m_defaultIndex; }

private:
    std::uint32_t m_currentIndex;
    std::uint32_t m_defaultIndex;
};

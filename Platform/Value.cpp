/*
 * Builds, converts, compares and copies values held in one variant. kind() is the variant's index,
 * so every switch here needs the Kind enumerators in the same order as the variant's alternatives.
 * Conversions lean on each other: a float or double reaches asInt64 through asDouble, and asUInt64
 * sends everything but an integer through asInt64. Arrays and dictionaries hold Values in turn, so
 * equality and deepCopy recurse through them and end only if no container holds itself.
 */
#include "Platform/Value.h"

namespace Kez::Platform {
namespace {

// An integer and a non-integer number compare through double; two integers
// exactly, minding that an unsigned value above INT64_MAX is no negative.
bool sameNumber(const Value& a, const Value& b) {
    const Integer* ia = a.integerValue();
    const Integer* ib = b.integerValue();
    if (ia != nullptr && ib != nullptr) {
        // Bits are extended to 64 when made, so equal numbers have equal bits at different widths:
        // -1 is all ones as Int8 and as Int64.
        if (ia->bits != ib->bits) return false;
        bool aNegative = !ia->isUnsigned() && ia->asSigned() < 0;
        bool bNegative = !ib->isUnsigned() && ib->asSigned() < 0;
        // Equal bits can still differ in sign: all ones is -1 when signed and 2^64-1 when
        // unsigned.
        return aNegative == bNegative;
    }
    // NaN equals nothing here, itself included. An integer beyond 2^53 is rounded first, so 2^53+1
    // equals the double 2^53.
    return a.asDouble() == b.asDouble();
}

}  // namespace

// A null reference leaves the value Null, so Kind::Array comes with an object that operator== can
// dereference.
Value::Value(ArrayRef v) {
    if (v) m_v = std::move(v);
}

Value::Value(DictionaryRef v) {
    if (v) m_v = std::move(v);
}

// The inner cast wraps to the width, then the value is extended again: 200 as Int8 becomes -56,
// 65536 as UInt16 becomes 0. The default case takes both 64-bit widths unchanged.
Value Value::integer(std::int64_t v, IntWidth width) {
    switch (width) {
        case IntWidth::Int8: return Value(Integer{static_cast<std::uint64_t>(static_cast<std::int8_t>(v)), width});
        case IntWidth::Int16: return Value(Integer{static_cast<std::uint64_t>(static_cast<std::int16_t>(v)), width});
        case IntWidth::Int32: return Value(Integer{static_cast<std::uint64_t>(static_cast<std::int32_t>(v)), width});
        case IntWidth::UInt8: return Value(Integer{static_cast<std::uint8_t>(v), width});
        case IntWidth::UInt16: return Value(Integer{static_cast<std::uint16_t>(v), width});
        case IntWidth::UInt32: return Value(Integer{static_cast<std::uint32_t>(v), width});
        default: return Value(Integer{static_cast<std::uint64_t>(v), width});
    }
}

Value Value::data(const void* bytes, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    return Value(size == 0 ? Bytes() : Bytes(p, p + size));
}

bool Value::isNumber() const {
    Kind k = kind();
    return k == Kind::Bool || k == Kind::Integer || k == Kind::Float || k == Kind::Double;
}

bool Value::asBool() const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(m_v);
        case Kind::Integer: return std::get<Integer>(m_v).bits != 0;
        case Kind::Float: return std::get<float>(m_v) != 0.0f;
        // NaN differs from zero and so counts as true; -0.0 is false.
        case Kind::Double: return std::get<double>(m_v) != 0.0;
        default: return false;
    }
}

std::int64_t Value::asInt64() const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(m_v) ? 1 : 0;
        // An unsigned value above INT64_MAX comes out negative, as its bits are kept.
        case Kind::Integer: return std::get<Integer>(m_v).asSigned();
        case Kind::Float:
        case Kind::Double: {
            double d = asDouble();
            // Out of range (and NaN) clamps instead of being undefined.
            if (!(d > -9.2233720368547758e18)) return d < 0 ? INT64_MIN : 0;
            // The literal rounds to 2^63, one more than INT64_MAX, so the cast below sees only
            // values that fit. The negated test above also catches NaN, which is not below zero
            // and gives 0.
            if (d >= 9.2233720368547758e18) return INT64_MAX;
            return static_cast<std::int64_t>(d);
        }
        default: return 0;
    }
}

std::uint64_t Value::asUInt64() const {
    if (kind() == Kind::Integer) return std::get<Integer>(m_v).bits;
    // Negatives wrap, so -1.0 gives 2^64-1; a double of 1e19 stops at INT64_MAX.
    return static_cast<std::uint64_t>(asInt64());
}

double Value::asDouble() const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(m_v) ? 1.0 : 0.0;
        case Kind::Integer: {
            const Integer& i = std::get<Integer>(m_v);
            // The width decides the reading: all ones is about 1.8e19 as UInt64 but -1.0 as Int64.
            return i.isUnsigned() ? static_cast<double>(i.bits) : static_cast<double>(i.asSigned());
        }
        case Kind::Float: return std::get<float>(m_v);
        case Kind::Double: return std::get<double>(m_v);
        default: return 0.0;
    }
}

void* Value::pointer() const {
    void* const* p = std::get_if<void*>(&m_v);
    // Null also when the value holds a null pointer; kind() tells the two apart.
    return p != nullptr ? *p : nullptr;
}

ArrayRef Value::array() const {
    const ArrayRef* p = std::get_if<ArrayRef>(&m_v);
    return p != nullptr ? *p : nullptr;
}

DictionaryRef Value::dictionary() const {
    const DictionaryRef* p = std::get_if<DictionaryRef>(&m_v);
    return p != nullptr ? *p : nullptr;
}

bool operator==(const Value& a, const Value& b) {
    using Kind = Value::Kind;
    Kind ka = a.kind();
    Kind kb = b.kind();
    // Must precede the number test: isNumber() accepts bools, and true would otherwise equal 1.
    if (ka == Kind::Bool || kb == Kind::Bool) return ka == kb && a.asBool() == b.asBool();
    // Comes before the kind check so that 1 can equal 1.0.
    if (a.isNumber() && b.isNumber()) return sameNumber(a, b);
    if (ka != kb) return false;
    switch (ka) {
        case Kind::Null: return true;
        case Kind::String: return *a.string() == *b.string();
        case Kind::Data: return *a.bytes() == *b.bytes();
        case Kind::Pointer: return a.pointer() == b.pointer();
        case Kind::Array: {
            // The handle from array() is gone after this statement; the reference stays good
            // because `a` still holds the array.
            const auto& x = a.array()->items();
            const auto& y = b.array()->items();
            return x == y;
        }
        case Kind::Dictionary: return a.dictionary()->items() == b.dictionary()->items();
        case Kind::Date: return *a.date() == *b.date();
        case Kind::Uid: return *a.uid() == *b.uid();
        default: return false;
    }
}

ArrayRef Array::make(std::vector<Value> items) {
    auto array = std::make_shared<Array>();
    array->m_items = std::move(items);
    return array;
}

const Value& Array::at(std::size_t index) const {
    // Static, so the reference returned for a missing index outlives the call.
    static const Value absent;
    return index < m_items.size() ? m_items[index] : absent;
}

void Array::set(std::size_t index, Value v) {
    // Setting index 5 in an array of two makes it six long, with nulls at 2 to 4.
    if (index >= m_items.size()) m_items.resize(index + 1);
    m_items[index] = std::move(v);
}

void Array::erase(std::size_t index) {
    if (index < m_items.size()) m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
}

DictionaryRef Dictionary::make(std::initializer_list<std::pair<const std::string, Value>> items) {
    auto dictionary = std::make_shared<Dictionary>();
    // insert keeps the first entry of a repeated key, whereas set() replaces it.
    for (const auto& item : items) dictionary->m_items.insert(item);
    return dictionary;
}

const Value& Dictionary::get(const std::string& key) const {
    static const Value absent;
    auto it = m_items.find(key);
    return it != m_items.end() ? it->second : absent;
}

DictionaryRef Dictionary::deepCopy() const {
    auto copy = std::make_shared<Dictionary>();
    // Qualified because the member deepCopy hides the free function of that name.
    for (const auto& [key, value] : m_items) copy->m_items.emplace(key, Platform::deepCopy(value));
    return copy;
}

// A container reached by two paths becomes two separate copies. A raw pointer is copied as an
// address, so both values still point to the same memory.
Value deepCopy(const Value& v) {
    if (ArrayRef a = v.array()) {
        std::vector<Value> items;
        items.reserve(a->size());
        for (const Value& item : a->items()) items.push_back(deepCopy(item));
        return Value(Array::make(std::move(items)));
    }
    if (DictionaryRef d = v.dictionary()) return Value(d->deepCopy());
    return v;
}

}  // namespace Kez::Platform

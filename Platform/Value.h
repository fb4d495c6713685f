// The values the data source and its window exchange: notification objects,
// parameter dictionaries, preference files and bundle information.
//
// A Value is null, a bool, an integer that remembers the width it was made
// with (so an "unsigned short" code reads back as one), a float, a double,
// a UTF-8 string, a byte string (data), a raw pointer, an array, a
// dictionary with string keys, a date or a UID (the keyed archives'
// object reference). Scalars, strings and data are copied with
// the Value; arrays and dictionaries are shared mutable objects, so a
// handler that fills a dictionary it was given (a "Result" dictionary, for
// instance) is seen by whoever holds the same dictionary. Like the
// platform's mutable collections they are not synchronised: one thread at a
// time.
//
// Numbers convert the way number objects do: asInt64 of a double truncates,
// asBool of any number is "not zero". Asking a non-number (a date and a
// UID included) for a number answers 0 (false); asking for the wrong kind
// of object answers null.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace Kez::Platform {

class Array;
class Dictionary;
using ArrayRef = std::shared_ptr<Array>;
using DictionaryRef = std::shared_ptr<Dictionary>;
using Bytes = std::vector<std::uint8_t>;

enum class IntWidth : std::uint8_t { Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64 };

// An integer as its 64 bits plus the width it was made with; isUnsigned
// widths hold their value zero-extended, signed ones sign-extended.
struct Integer {
    std::uint64_t bits = 0;
    IntWidth width = IntWidth::Int64;

    bool isUnsigned() const { return width >= IntWidth::UInt8; }
    std::int64_t asSigned() const { return static_cast<std::int64_t>(bits); }
    std::uint64_t asUnsigned() const { return bits; }
};

// A moment as seconds since 1 January 2001, 00:00 UTC (the property
// lists' reference date); negative before it.
struct Date {
    double seconds = 0;
    friend bool operator==(const Date&, const Date&) = default;
};

// A UID: an object's number in a keyed archive.
struct Uid {
    std::uint64_t number = 0;
    friend bool operator==(const Uid&, const Uid&) = default;
};

class Value {
public:
    enum class Kind { Null, Bool, Integer, Float, Double, String, Data, Pointer, Array, Dictionary, Date, Uid };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : m_v(v) {}
    Value(int v) : m_v(make(v, IntWidth::Int32)) {}
    Value(unsigned short v) : m_v(make(v, IntWidth::UInt16)) {}
    Value(short v) : m_v(make(v, IntWidth::Int16)) {}
    Value(unsigned int v) : m_v(make(v, IntWidth::UInt32)) {}
    Value(long v) : m_v(make(v, IntWidth::Int64)) {}
    Value(unsigned long v) : m_v(make(v, IntWidth::UInt64)) {}
    Value(long long v) : m_v(make(v, IntWidth::Int64)) {}
    Value(unsigned long long v) : m_v(make(v, IntWidth::UInt64)) {}
    Value(Integer v) : m_v(v) {}
    Value(float v) : m_v(v) {}
    Value(double v) : m_v(v) {}
    Value(const char* v) : m_v(std::string(v)) {}
    Value(std::string v) : m_v(std::move(v)) {}
    Value(Bytes v) : m_v(std::move(v)) {}
    Value(const void* v) : m_v(const_cast<void*>(v)) {}
    Value(ArrayRef v);
    Value(DictionaryRef v);
    Value(Date v) : m_v(v) {}
    Value(Uid v) : m_v(v) {}

    static Value integer(std::int64_t v, IntWidth width);
    static Value data(const void* bytes, std::size_t size);

    Kind kind() const { return static_cast<Kind>(m_v.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isNumber() const;  // bool, integer, float or double

    bool asBool() const;
    std::int64_t asInt64() const;
    std::uint64_t asUInt64() const;
    int asInt() const { return static_cast<int>(asInt64()); }
    unsigned asUInt() const { return static_cast<unsigned>(asUInt64()); }
    unsigned short asUShort() const { return static_cast<unsigned short>(asUInt64()); }
    double asDouble() const;
    float asFloat() const { return static_cast<float>(asDouble()); }

    // The integer as made (width kept); null unless kind() is Integer.
    const Integer* integerValue() const { return std::get_if<Integer>(&m_v); }
    // Null unless the value holds that kind.
    const std::string* string() const { return std::get_if<std::string>(&m_v); }
    const Bytes* bytes() const { return std::get_if<Bytes>(&m_v); }
    const Date* date() const { return std::get_if<Date>(&m_v); }
    const Uid* uid() const { return std::get_if<Uid>(&m_v); }
    void* pointer() const;
    ArrayRef array() const;
    DictionaryRef dictionary() const;

    // Deep equality. Numbers compare by value across kinds (1 equals 1.0,
    // an unsigned 2^64-1 does not equal -1), bools only with bools;
    // pointers by address.
    friend bool operator==(const Value& a, const Value& b);

private:
    template <typename T>
    static Integer make(T v, IntWidth width) {
        return Integer{static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), width};
    }
    template <typename T>
        requires std::is_unsigned_v<T>
    static Integer make(T v, IntWidth width) {
        return Integer{static_cast<std::uint64_t>(v), width};
    }

    std::variant<std::monostate, bool, Integer, float, double, std::string, Bytes, void*, ArrayRef, DictionaryRef, Date,
                 Uid>
        m_v;
};

class Array {
public:
    static ArrayRef make(std::vector<Value> items = {});

    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    // A null value for an index past the end; valid until the array changes.
    const Value& at(std::size_t index) const;
    void push(Value v) { m_items.push_back(std::move(v)); }
    void set(std::size_t index, Value v);  // grows the array with nulls when needed
    void erase(std::size_t index);
    void clear() { m_items.clear(); }
    const std::vector<Value>& items() const { return m_items; }

private:
    std::vector<Value> m_items;
};

class Dictionary {
public:
    static DictionaryRef make(std::initializer_list<std::pair<const std::string, Value>> items = {});

    std::size_t size() const { return m_items.size(); }
    bool contains(const std::string& key) const { return m_items.count(key) != 0; }
    // A null value when the key is absent. The reference (and pointers
    // taken from it) stay valid until the dictionary changes.
    const Value& get(const std::string& key) const;
    void set(const std::string& key, Value v) { m_items[key] = std::move(v); }
    void remove(const std::string& key) { m_items.erase(key); }
    void clear() { m_items.clear(); }
    // A new dictionary with the same entries; nested arrays and dictionaries
    // are copied too.
    DictionaryRef deepCopy() const;
    // Keys in ascending byte order.
    const std::map<std::string, Value>& items() const { return m_items; }

private:
    std::map<std::string, Value> m_items;
};

// A copy of `v` whose arrays and dictionaries are new objects all the way
// down.
Value deepCopy(const Value& v);

}  // namespace Kez::Platform

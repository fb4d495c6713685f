/*
 * Converts between Values and libplist node trees in two recursive walks, fromNode for reading and
 * toNode for writing, with libplist doing the parsing and serializing. Both walks count depth and
 * give up at the first element they cannot convert, so a caller gets a complete result or nothing.
 * Nodes and buffers that libplist hands over are held in owning pointers, so early returns free
 * them.
 */
#include "Platform/PropertyList.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <plist/plist.h>

namespace Kez::Platform::PropertyList {
namespace {

struct NodeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

struct MallocDeleter {
    void operator()(void* p) const { std::free(p); }
};
// For buffers libplist allocates with malloc and leaves to the caller: strings, data, iterators
// and serialized output.
template <typename T>
using Malloced = std::unique_ptr<T, MallocDeleter>;

std::optional<Value> fromNode(plist_t node, int depth);

std::optional<Value> fromArray(plist_t node, int depth) {
    ArrayRef array = Array::make();
    uint32_t n = plist_array_get_size(node);
    for (uint32_t i = 0; i < n; ++i) {
        // The item is borrowed from the array node, so it is not wrapped in Node; freeing the root
        // releases it.
        std::optional<Value> item = fromNode(plist_array_get_item(node, i), depth + 1);
        if (!item) return std::nullopt;
        array->push(std::move(*item));
    }
    return Value(array);
}

std::optional<Value> fromDictionary(plist_t node, int depth) {
    // The XML form of a UID: a dictionary of the one key "CF$UID" with an
    // integer.
    if (plist_dict_get_size(node) == 1) {
        // Any other single-key dictionary, or a "CF$UID" whose value is not an integer, falls
        // through and is read as an ordinary dictionary.
        plist_t number = plist_dict_get_item(node, "CF$UID");
        if (number != nullptr && plist_get_node_type(number) == PLIST_UINT) {
            uint64_t u = 0;
            plist_get_uint_val(number, &u);
            return Value(Uid{u});
        }
    }
    DictionaryRef dictionary = Dictionary::make();
    plist_dict_iter rawIter = nullptr;
    plist_dict_new_iter(node, &rawIter);
    Malloced<void> iter(rawIter);
    if (!iter) return std::nullopt;
    for (;;) {
        char* rawKey = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iter.get(), &rawKey, &item);
        Malloced<char> key(rawKey);
        // A null item marks the end of the iteration. The key is taken into ownership before this
        // test, so it is freed on each way out of the loop body.
        if (item == nullptr) break;
        if (!key) return std::nullopt;
        std::optional<Value> value = fromNode(item, depth + 1);
        if (!value) return std::nullopt;
        dictionary->set(key.get(), std::move(*value));
    }
    return Value(dictionary);
}

std::optional<Value> fromNode(plist_t node, int depth) {
    // The root has depth 0, so an element at depth 256 is still read and one at 257 makes the
    // whole read fail.
    if (node == nullptr || depth > kMaxDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            // The bits are kept as they come: 2^64-1 becomes the signed value -1.
            plist_get_uint_val(node, &u);
            // Above INT64_MAX is a negative number written as its 64 bits.
            return Value(Integer{u, IntWidth::Int64});
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_STRING: {
            char* raw = nullptr;
            plist_get_string_val(node, &raw);
            Malloced<char> s(raw);
            if (!s) return std::nullopt;
            return Value(std::string(s.get()));
        }
        case PLIST_DATA: {
            char* raw = nullptr;
            uint64_t length = 0;
            plist_get_data_val(node, &raw, &length);
            Malloced<char> d(raw);
            // Empty data may come back as a null pointer with length 0, which is valid; null with
            // a length is a failure.
            if (!d && length != 0) return std::nullopt;
            return Value::data(d.get(), length);
        }
        case PLIST_DATE: {
            int32_t seconds = 0, micro = 0;
            plist_get_date_val(node, &seconds, &micro);
            // The library splits a binary date before the reference date
            // towards zero, the fraction kept as a positive count.
            const double fraction = static_cast<double>(micro) / 1e6;
            // The fraction moves away from zero on the negative side: -5 seconds with 250000
            // microseconds gives -5.25, while 5 with 250000 gives 5.25.
            return Value(Date{static_cast<double>(seconds) + (seconds < 0 ? -fraction : fraction)});
        }
        case PLIST_UID: {
            uint64_t number = 0;
            plist_get_uid_val(node, &number);
            return Value(Uid{number});
        }
        case PLIST_ARRAY: return fromArray(node, depth);
        case PLIST_DICT: return fromDictionary(node, depth);
        default: return std::nullopt;
    }
}

// Whole seconds and microseconds, the microseconds in [0, 10^6).
Node dateNode(double seconds) {
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // The upper bound leaves room for a fraction after the last whole second, such as
    // 2147483647.5.
    if (!(seconds >= INT32_MIN && seconds < static_cast<double>(INT32_MAX) + 1)) return nullptr;
    // Rounding down keeps the microseconds non-negative: -1.25 becomes -2 seconds plus 750000
    // microseconds.
    double whole = std::floor(seconds);
    double micro = std::round((seconds - whole) * 1e6);
    // Rounding can reach a full second: 4.9999999 gives 1000000 microseconds, carried over to 5
    // seconds and 0.
    if (micro >= 1e6) {
        whole += 1;
        micro = 0;
    }
    // The carry can push the last representable second past the 32-bit range, which the first test
    // could not see.
    if (whole > INT32_MAX) return nullptr;
    return Node(plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>(micro)));
}

// Returns an owned tree, or null on failure; partly built parents are freed with the children
// already attached. The depth limit also ends the walk through a collection that contains itself.
Node toNode(const Value& value, int depth) {
    if (depth > kMaxDepth) return nullptr;
    using Kind = Value::Kind;
    switch (value.kind()) {
        case Kind::Bool: return Node(plist_new_bool(value.asBool() ? 1 : 0));
        // The raw 64 bits are passed on unsigned, so -1 is stored as 2^64-1 and fromNode restores
        // it.
        case Kind::Integer: return Node(plist_new_uint(value.integerValue()->bits));
        case Kind::Float:
        case Kind::Double: return Node(plist_new_real(value.asDouble()));
        case Kind::String: return Node(plist_new_string(value.string()->c_str()));
        case Kind::Data: {
            const Bytes& b = *value.bytes();
            return Node(plist_new_data(reinterpret_cast<const char*>(b.data()), b.size()));
        }
        case Kind::Array: {
            Node node(plist_new_array());
            for (const Value& item : value.array()->items()) {
                Node child = toNode(item, depth + 1);
                if (!child || !node) return nullptr;
                // The parent takes ownership of the child here, hence release; keeping it in the
                // Node as well would free it twice.
                plist_array_append_item(node.get(), child.release());
            }
            return node;
        }
        case Kind::Dictionary: {
            Node node(plist_new_dict());
            for (const auto& [key, item] : value.dictionary()->items()) {
                Node child = toNode(item, depth + 1);
                if (!child || !node) return nullptr;
                plist_dict_set_item(node.get(), key.c_str(), child.release());
            }
            return node;
        }
        case Kind::Date: return dateNode(value.date()->seconds);
        case Kind::Uid:
            // The binary writer keeps 32 bits of a UID.
            if (value.uid()->number > UINT32_MAX) return nullptr;
            return Node(plist_new_uid(value.uid()->number));
        default: return nullptr;  // null and pointers have no property-list form
    }
}

}  // namespace

std::optional<Value> read(const void* bytes, std::size_t size) {
    // libplist takes lengths as 32-bit numbers, so a larger size is refused before the narrowing
    // cast below.
    if (bytes == nullptr || size == 0 || size > UINT32_MAX) return std::nullopt;
    plist_t raw = nullptr;
    // The two formats by their own readers: libplist's plist_from_memory
    // takes JSON and the old text form too from its 2.3 on, where a damaged
    // or foreign file read as a plain string.
    const char* data = static_cast<const char*>(bytes);
    const auto length = static_cast<uint32_t>(size);
    if (plist_is_binary(data, length) != 0)
        plist_from_bin(data, length, &raw);
    else
        plist_from_xml(data, length, &raw);
    // Owns the parsed tree until the Values have been built from it; a failed parse leaves the
    // pointer null.
    Node root(raw);
    if (!root) return std::nullopt;
    return fromNode(root.get(), 0);
}

std::optional<Bytes> write(const Value& value, Format format) {
    Node root = toNode(value, 0);
    if (!root) return std::nullopt;
    char* raw = nullptr;
    uint32_t length = 0;
    if (format == Format::Xml) {
        plist_to_xml(root.get(), &raw, &length);
    } else {
        plist_to_bin(root.get(), &raw, &length);
    }
    Malloced<char> out(raw);
    if (!out || length == 0) return std::nullopt;
    // Copies the output into Bytes, since the library's buffer is freed on return.
    return Bytes(out.get(), out.get() + length);
}

}  // namespace Kez::Platform::PropertyList

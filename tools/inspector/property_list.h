#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <plist/plist.h>
#include <string>
#include <string_view>

namespace kestrun::inspector {

// A parsed property list (binary or XML) that owns its tree.
class PropertyList {
public:
    PropertyList() = default;
    explicit PropertyList(plist_t root)
        : m_root(root)
    {
    }

    // Null for anything that is not a property list within the bounds:
    // at most kMaxBytes, at most kMaxContainers arrays and dictionaries,
    // and a parsed tree within those of propertyListShape.
    static PropertyList parse(std::string_view bytes);

    plist_t root() const { return m_root.get(); }
    explicit operator bool() const { return m_root != nullptr; }

    static constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;
    static constexpr std::size_t kMaxContainers = 4096;

private:
    struct Free {
        void operator()(plist_t node) const { plist_free(node); }
    };
    std::unique_ptr<void, Free> m_root;
};

// The value of a dictionary key that occurs exactly once. A key given twice
// is ambiguous (readers differ on which one counts): *repeated is set and
// nothing is returned.
plist_t uniqueDictItem(plist_t dictionary, const char* key, bool* repeated = nullptr);

// The text of a string node; nothing for other nodes.
std::optional<std::string> stringValue(plist_t node);

// An App Store item id: a positive integer that fits 63 bits, written as an
// integer or as a string of decimal digits. 0 for anything else.
std::int64_t storeIdentifierValue(plist_t node);

} // namespace kestrun::inspector

/*
 * Parses a property list only after propertyListShape has bounded it, and reads keys and values
 * from the libplist tree. parse chooses the binary or XML parser by the header. The helpers return
 * null, nothing or zero on a missing node or wrong type, so callers test one result instead of
 * handling failures.
 */
#include "tools/inspector/property_list.h"

#include "tools/inspector/inspector_command.h"
#include "tools/inspector/property_list_shape.h"

#include <cstdlib>

namespace kestrun::inspector {

PropertyList PropertyList::parse(std::string_view bytes)
{
    // The kMaxBytes bound also keeps the size within the 32-bit length handed to the parser below.
    if (bytes.empty() || bytes.size() > kMaxBytes)
        return {};
    const std::optional<PropertyListShape> shape = propertyListShape(bytes);
    if (!shape || shape->containers > kMaxContainers)
        return {};
    plist_t root = nullptr;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    if (isBinaryPropertyList(bytes))
        plist_from_bin(bytes.data(), length, &root);
    else
        plist_from_xml(bytes.data(), length, &root);
    return PropertyList(root);
}

plist_t uniqueDictItem(plist_t dictionary, const char* key, bool* repeated)
{
    if (repeated)
        *repeated = false;
    if (!dictionary || plist_get_node_type(dictionary) != PLIST_DICT)
        return nullptr;
    const std::string_view wanted(key);
    plist_t found = nullptr;
    // The whole dictionary is scanned, not stopped at the first match, so a repeated key is
    // counted.
    int count = 0;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(dictionary, &iterator);
    for (;;) {
        char* name = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dictionary, iterator, &name, &value);
        // A null value marks the end; any name returned with it is freed before leaving.
        if (!value) {
            std::free(name);
            break;
        }
        if (name && wanted == name) {
            found = value;
            ++count;
        }
        std::free(name);
    }
    std::free(iterator);
    if (count > 1) {
        if (repeated)
            *repeated = true;
        return nullptr;
    }
    return found;
}

std::optional<std::string> stringValue(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    // A string node whose text pointer is null gives an empty string, not nothing.
    if (!text)
        return std::string();
    return std::string(text, static_cast<std::size_t>(length));
}

std::int64_t storeIdentifierValue(plist_t node)
{
    if (!node)
        return 0;
    if (plist_get_node_type(node) == PLIST_UINT) {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // Negative integers come back as their two's complement.
        return value <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(value) : 0;
    }
    // A string goes through parseStoreId; a real, boolean or other node gives 0.
    if (const std::optional<std::string> text = stringValue(node))
        return parseStoreId(*text);
    return 0;
}

} // namespace kestrun::inspector

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrun::test {

// A binary property list written object by object. Unlike a writer of
// trees it lets many references lead to one object, as a hostile list may:
// the parser builds a copy of that object for every reference.
class BinaryListBuilder {
public:
    using Object = std::uint64_t;

    explicit BinaryListBuilder(std::size_t referenceSize = 4)
        : m_referenceSize(referenceSize)
    {
    }

    Object string(const std::string& ascii);
    Object data(std::size_t size);
    Object integer(std::uint64_t value);
    Object array(const std::vector<Object>& items);
    Object dictionary(const std::vector<std::pair<Object, Object>>& members);

    // An array that holds `item` `times` times.
    Object repeated(Object item, std::size_t times);
    // `levels` arrays, each holding the next one twice, the last `leaf`
    // twice: 2^(levels+1)-1 nodes once parsed, from a few bytes a level.
    Object doubling(Object leaf, int levels);

    // The list with `top` at its root, with offsets of four bytes.
    std::string bytes(Object top) const;

private:
    Object add(std::string object);
    std::string counted(unsigned kind, std::uint64_t count) const;
    std::string reference(Object object) const;

    std::size_t m_referenceSize;
    std::vector<std::string> m_objects;
};

} // namespace kestrun::test

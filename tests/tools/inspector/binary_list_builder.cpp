/*
 * Assembles a bplist00 binary property list by hand. Each object method encodes one object and
 * appends it to m_objects, and its index there is the number other objects use to refer to it, so
 * one object can be referenced any number of times. bytes() lays the objects out after the header,
 * writes a table of their four-byte offsets, and ends with the 32-byte trailer that points a
 * parser at the root.
 */
#include "tests/tools/inspector/binary_list_builder.h"

namespace kestrun::test {
namespace {

// Fills from the last byte backward and drops what does not fit: 0x0102 at width 4 gives 00 00 01
// 02.
std::string bigEndian(std::uint64_t value, std::size_t width)
{
    std::string bytes(width, '\0');
    for (std::size_t i = width; i-- > 0; value >>= 8)
        bytes[i] = static_cast<char>(value & 0xFF);
    return bytes;
}

} // namespace

// The returned index is the object's reference number, so the order of calls fixes the numbering.
BinaryListBuilder::Object BinaryListBuilder::add(std::string object)
{
    m_objects.push_back(std::move(object));
    return m_objects.size() - 1;
}

std::string BinaryListBuilder::counted(unsigned kind, std::uint64_t count) const
{
    // The high nibble is the object kind. Counts of 15 or more set the low nibble to 0xF and
    // follow with an integer marker of size 2^3 bytes, so a 20-byte string starts 5F 13 and then
    // eight bytes holding 20.
    if (count < 15)
        return std::string(1, static_cast<char>(kind << 4 | count));
    // The count as an integer object of eight bytes.
    return std::string { static_cast<char>(kind << 4 | 0xF), '\x13' } + bigEndian(count, 8);
}

// Object numbers wider than m_referenceSize lose their high bytes; with a referenceSize of 1,
// object 256 is written as 0.
std::string BinaryListBuilder::reference(Object object) const
{
    return bigEndian(object, m_referenceSize);
}

BinaryListBuilder::Object BinaryListBuilder::string(const std::string& ascii)
{
    return add(counted(0x5, ascii.size()) + ascii);
}

BinaryListBuilder::Object BinaryListBuilder::data(std::size_t size)
{
    // The payload is `size` copies of 'd'; only its length matters.
    return add(counted(0x4, size) + std::string(size, 'd'));
}

BinaryListBuilder::Object BinaryListBuilder::integer(std::uint64_t value)
{
    return add('\x13' + bigEndian(value, 8));
}

BinaryListBuilder::Object BinaryListBuilder::array(const std::vector<Object>& items)
{
    std::string object = counted(0xA, items.size());
    for (const Object item : items)
        object += reference(item);
    return add(std::move(object));
}

BinaryListBuilder::Object BinaryListBuilder::dictionary(const std::vector<std::pair<Object, Object>>& members)
{
    // Lays out all key references first, then all value references in the same order.
    std::string object = counted(0xD, members.size());
    for (const auto& member : members)
        object += reference(member.first);
    for (const auto& member : members)
        object += reference(member.second);
    return add(std::move(object));
}

BinaryListBuilder::Object BinaryListBuilder::repeated(Object item, std::size_t times)
{
    return array(std::vector<Object>(times, item));
}

// Each level adds one array that refers twice to the level below. With levels 2 this writes three
// objects (leaf, [leaf, leaf] and the top array), which expand to 7 nodes.
BinaryListBuilder::Object BinaryListBuilder::doubling(Object leaf, int levels)
{
    Object level = leaf;
    for (int i = 0; i < levels; ++i)
        level = array({ level, level });
    return level;
}

std::string BinaryListBuilder::bytes(Object top) const
{
    // Offsets are four bytes wide, so a list longer than 4 GiB would have its offsets truncated.
    constexpr std::size_t offsetSize = 4;
    std::string list = "bplist00";
    std::string table;
    for (const std::string& object : m_objects) {
        // Records each object's offset before appending it; the first object starts at 8, right
        // after the header.
        table += bigEndian(list.size(), offsetSize);
        list += object;
    }
    const std::size_t tableOffset = list.size();
    list += table;
    // The trailer: six unused bytes, the offset and reference widths, then the object count, the
    // root's number and the table's offset, eight bytes each.
    list += std::string(6, '\0');
    list += static_cast<char>(offsetSize);
    list += static_cast<char>(m_referenceSize);
    list += bigEndian(m_objects.size(), 8);
    list += bigEndian(top, 8);
    list += bigEndian(tableOffset, 8);
    return list;
}

} // namespace kestrun::test

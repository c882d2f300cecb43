#include "tools/inspector/property_list_shape.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace kestrun::inspector {
namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

unsigned kindAt(std::string_view bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes[at]) >> 4;
}

bool isContainer(unsigned kind)
{
    return kind == 0xA || kind == 0xC || kind == 0xD;
}

// The count in the marker at `at` (of characters, bytes or entries), or in
// the integer object after it, and where the object's contents start; no
// value when the count's integer does not fit before `end`.
std::optional<std::pair<std::uint64_t, std::size_t>> countAt(std::string_view bytes, std::size_t at, std::size_t end)
{
    std::uint64_t count = static_cast<unsigned char>(bytes[at]) & 0x0F;
    std::size_t start = at + 1;
    if (count == 0x0F) {
        if (start >= end || kindAt(bytes, start) != 0x1)
            return std::nullopt;
        const std::size_t width = std::size_t { 1 } << (static_cast<unsigned char>(bytes[start]) & 0x0F);
        if (width > 8 || end - start - 1 < width)
            return std::nullopt;
        count = bigEndian(bytes, start + 1, width);
        start += 1 + width;
    }
    return std::make_pair(count, start);
}

// The characters of the string object at `at` (in bytes, two per UTF-16
// unit) and where they start; no value when they do not fit before `end`.
std::optional<std::pair<std::uint64_t, std::size_t>> stringExtent(
    std::string_view bytes, std::size_t at, std::size_t end)
{
    const auto count = countAt(bytes, at, end);
    if (!count)
        return std::nullopt;
    const std::uint64_t unit = kindAt(bytes, at) == 0x6 ? 2 : 1;
    if (count->first > (end - count->second) / unit)
        return std::nullopt;
    return std::make_pair(count->first * unit, count->second);
}

struct BinaryLayout {
    std::string_view bytes;
    std::size_t offsetSize = 0;
    std::size_t referenceSize = 0;
    std::uint64_t objectCount = 0;
    std::uint64_t top = 0;
    std::size_t tableOffset = 0; // where the objects end

    std::size_t objectAt(std::uint64_t index) const
    {
        return static_cast<std::size_t>(bigEndian(bytes, tableOffset + index * offsetSize, offsetSize));
    }
};

std::optional<BinaryLayout> binaryLayout(std::string_view bytes)
{
    if (bytes.size() < kHeaderSize + kTrailerSize)
        return std::nullopt;
    const std::size_t trailer = bytes.size() - kTrailerSize;
    BinaryLayout layout;
    layout.bytes = bytes;
    layout.offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
    layout.referenceSize = static_cast<unsigned char>(bytes[trailer + 7]);
    layout.objectCount = bigEndian(bytes, trailer + 8, 8);
    layout.top = bigEndian(bytes, trailer + 16, 8);
    const std::uint64_t tableOffset = bigEndian(bytes, trailer + 24, 8);
    if (layout.offsetSize < 1 || layout.offsetSize > 8 || layout.referenceSize < 1 || layout.referenceSize > 8)
        return std::nullopt;
    if (tableOffset < kHeaderSize || tableOffset > trailer)
        return std::nullopt;
    layout.tableOffset = static_cast<std::size_t>(tableOffset);
    if (layout.objectCount > (trailer - layout.tableOffset) / layout.offsetSize)
        return std::nullopt;
    // A writer stores each object once, so a list of more objects than its
    // tree may have nodes is not one to parse.
    if (layout.objectCount > propertyListNodeBudget(bytes.size()) || layout.top >= layout.objectCount)
        return std::nullopt;
    return layout;
}

// Checks every object's offset and strings; counts the containers.
std::optional<std::size_t> containerCount(const BinaryLayout& layout)
{
    const std::string_view bytes = layout.bytes;
    std::size_t containers = 0;
    for (std::uint64_t i = 0; i < layout.objectCount; ++i) {
        const std::size_t at = layout.objectAt(i);
        if (at < kHeaderSize || at >= layout.tableOffset)
            return std::nullopt;
        const unsigned kind = kindAt(bytes, at);
        if (isContainer(kind)) {
            ++containers;
        } else if (kind == 0x5 || kind == 0x6) {
            // The parser asserts that no key or string holds a NUL: such a
            // list would end the process, so it is refused here.
            const auto extent = stringExtent(bytes, at, layout.tableOffset);
            if (!extent)
                return std::nullopt;
            const std::string_view text = bytes.substr(extent->second, static_cast<std::size_t>(extent->first));
            for (std::size_t c = 0; c < text.size(); c += (kind == 0x6 ? 2 : 1)) {
                if (text[c] == '\0' && (kind == 0x5 || text[c + 1] == '\0'))
                    return std::nullopt;
            }
        }
    }
    return containers;
}

// One object as the parser sees it: the references of a container and the
// bytes it copies out of the list.
struct ObjectExtent {
    std::uint64_t references = 0;
    std::size_t firstReference = 0;
    std::uint64_t copiedBytes = 0;
};

std::optional<ObjectExtent> objectExtent(const BinaryLayout& layout, std::uint64_t index)
{
    const std::size_t at = layout.objectAt(index);
    const std::size_t end = layout.tableOffset;
    const unsigned kind = kindAt(layout.bytes, at);
    ObjectExtent extent;
    if (kind == 0x4 || kind == 0x5 || kind == 0x6) {
        const auto characters = stringExtent(layout.bytes, at, end);
        if (!characters)
            return std::nullopt;
        // UTF-16 becomes UTF-8 of up to three bytes a unit.
        extent.copiedBytes = kind == 0x6 ? characters->first / 2 * 3 + 1 : characters->first + 1;
    } else if (isContainer(kind)) {
        const auto count = countAt(layout.bytes, at, end);
        if (!count)
            return std::nullopt;
        const std::uint64_t perEntry = kind == 0xD ? 2 : 1;
        if (count->first > (end - count->second) / layout.referenceSize / perEntry)
            return std::nullopt;
        extent.references = count->first * perEntry;
        extent.firstReference = count->second;
    }
    return extent;
}

struct Expansion {
    std::uint64_t nodes = 0;
    std::uint64_t copiedBytes = 0;
    std::uint64_t depthSum = 0;
};

struct Budget {
    std::uint64_t nodes = 0;
    std::uint64_t depthSum = 0;
};

// What the tree under the top object expands to, each object's share
// counted once and kept. Depth-first with a stack of its own: nesting is
// the list's to choose.
std::optional<Expansion> topExpansion(const BinaryLayout& layout, const Budget& budget)
{
    enum class State : unsigned char { Unseen, Open, Done };
    std::vector<State> states(static_cast<std::size_t>(layout.objectCount), State::Unseen);
    std::vector<Expansion> expansions(static_cast<std::size_t>(layout.objectCount));
    struct Frame {
        std::uint64_t index = 0;
        ObjectExtent extent;
        std::uint64_t next = 0;
        Expansion total; // depthSum: the children's so far
    };
    std::vector<Frame> stack;

    const auto enter = [&](std::uint64_t index) {
        const std::optional<ObjectExtent> extent = objectExtent(layout, index);
        if (!extent)
            return false;
        states[static_cast<std::size_t>(index)] = State::Open;
        stack.push_back(Frame { index, *extent, 0, Expansion { 1, extent->copiedBytes, 0 } });
        return true;
    };
    // Every share is within the bounds already, so the sums cannot wrap.
    const auto add = [&budget](Frame& frame, const Expansion& child) {
        frame.total.nodes += child.nodes;
        frame.total.copiedBytes += child.copiedBytes;
        frame.total.depthSum += child.depthSum;
        return frame.total.nodes <= budget.nodes && frame.total.copiedBytes <= kMaxPropertyListCopiedBytes
            && frame.total.depthSum <= budget.depthSum;
    };

    if (!enter(layout.top))
        return std::nullopt;
    for (;;) {
        Frame& frame = stack.back();
        if (frame.next < frame.extent.references) {
            const std::uint64_t child = bigEndian(layout.bytes,
                static_cast<std::size_t>(frame.extent.firstReference + frame.next * layout.referenceSize),
                layout.referenceSize);
            ++frame.next;
            if (child >= layout.objectCount)
                return std::nullopt;
            const State state = states[static_cast<std::size_t>(child)];
            if (state == State::Open)
                return std::nullopt; // an object inside itself
            if (state == State::Done ? !add(frame, expansions[static_cast<std::size_t>(child)]) : !enter(child))
                return std::nullopt;
            continue;
        }
        Expansion finished = frame.total;
        finished.depthSum += finished.nodes;
        if (finished.depthSum > budget.depthSum)
            return std::nullopt;
        expansions[static_cast<std::size_t>(frame.index)] = finished;
        states[static_cast<std::size_t>(frame.index)] = State::Done;
        stack.pop_back();
        if (stack.empty())
            return finished;
        if (!add(stack.back(), finished))
            return std::nullopt;
    }
}

std::optional<PropertyListShape> binaryShape(std::string_view bytes)
{
    const std::optional<BinaryLayout> layout = binaryLayout(bytes);
    if (!layout)
        return std::nullopt;
    const std::optional<std::size_t> containers = containerCount(*layout);
    if (!containers)
        return std::nullopt;
    const std::optional<Expansion> expansion = topExpansion(
        *layout, Budget { propertyListNodeBudget(bytes.size()), propertyListDepthSumBudget(bytes.size()) });
    if (!expansion)
        return std::nullopt;
    return PropertyListShape { *containers, static_cast<std::size_t>(expansion->nodes) };
}

std::size_t occurrences(std::string_view text, std::string_view needle)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

} // namespace

std::size_t propertyListNodeBudget(std::size_t listBytes)
{
    const std::size_t perByte = listBytes > kMaxPropertyListNodes / kPropertyListNodesPerByte
        ? kMaxPropertyListNodes
        : listBytes * kPropertyListNodesPerByte;
    return std::min(kMaxPropertyListNodes, kPropertyListNodesForAnySize + perByte);
}

std::size_t propertyListDepthSumBudget(std::size_t listBytes)
{
    return std::min(kMaxPropertyListDepthSum, propertyListNodeBudget(listBytes) * 16);
}

bool isBinaryPropertyList(std::string_view bytes)
{
    return bytes.substr(0, 8) == "bplist00";
}

std::optional<PropertyListShape> propertyListShape(std::string_view bytes)
{
    if (isBinaryPropertyList(bytes))
        return binaryShape(bytes);
    if (bytes.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::size_t nodes = occurrences(bytes, "<");
    if (nodes > propertyListNodeBudget(bytes.size()))
        return std::nullopt;
    return PropertyListShape { occurrences(bytes, "<array") + occurrences(bytes, "<dict"), nodes };
}

} // namespace kestrun::inspector

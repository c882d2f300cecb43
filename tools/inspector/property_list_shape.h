#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrun::inspector {

// What parsing a property list (binary or XML) would build, counted without
// parsing it.
struct PropertyListShape {
    // Arrays, dictionaries and sets. The parser and the release of a parsed
    // list recurse once per nesting level, so nesting is bounded by this
    // count. For XML every "<array" and "<dict" counts, wherever it stands;
    // for a binary list every entry of the object table that starts one.
    std::size_t containers = 0;
    // Nodes of the parsed tree. A binary list may refer to one object from
    // many places, and the parser builds a separate copy for every
    // reference, so a tiny list can stand for an immense tree; this counts
    // the copies. For XML every "<" counts, never fewer than the nodes.
    std::size_t nodes = 0;
};

// Bounds on what a binary list may expand to: nodes, bytes of strings and
// data copied into them, and the sum of every node's depth (the parser
// compares each node with all of its ancestors). A real Info.plist or App
// Store metadata stays far below each.
inline constexpr std::size_t kMaxPropertyListNodes = 1'000'000;
inline constexpr std::size_t kMaxPropertyListCopiedBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxPropertyListDepthSum = 16'000'000;

// The parse's work is bounded by the list's own size as well: a writer of
// trees spends at least a byte on every node it writes (a reference), so a
// real list expands to fewer nodes than it has bytes, while a list that
// refers to its arrays over and over ("billion laughs") stands for far more.
// A few kilobytes of the latter kept the parser busy for a second.
inline constexpr std::size_t kPropertyListNodesPerByte = 16;
inline constexpr std::size_t kPropertyListNodesForAnySize = 4096;
// Nodes a list of this many bytes may expand to.
std::size_t propertyListNodeBudget(std::size_t listBytes);
// The sum of node depths it may expand to: sixteen levels a node.
std::size_t propertyListDepthSumBudget(std::size_t listBytes);

// No value when a list would exceed one of the bounds above (the budgets of
// its size included); when a binary
// list's trailer, object table, references or strings do not hold together,
// or an object holds itself; or when a string or key holds a NUL, on which
// the parser would abort the process.
std::optional<PropertyListShape> propertyListShape(std::string_view bytes);

bool isBinaryPropertyList(std::string_view bytes);

} // namespace kestrun::inspector

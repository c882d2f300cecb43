#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrun {

// Finds many needles in one pass over a text (Aho-Corasick), so the cost
// grows with the text and the needles, never with their product.
class SecretMatcher {
public:
    SecretMatcher(const std::vector<std::string>& needles, bool ignoreAsciiCase);

    bool isEmpty() const;
    // Calls found(first, last) with the bytes [first, last) of the longest
    // needle that ends at each place of the text where one ends.
    void findAll(std::string_view text, const std::function<void(std::size_t, std::size_t)>& found) const;

private:
    struct Node {
        std::vector<std::pair<unsigned char, std::size_t>> next;
        std::size_t fallback = 0;
        std::size_t longest = 0; // of the needles that end here
    };

    unsigned char folded(char byte) const;
    // The child along `byte`, or 0 (the root is nobody's child).
    std::size_t child(std::size_t node, unsigned char byte) const;
    std::size_t step(std::size_t node, unsigned char byte) const;

    std::vector<Node> m_nodes;
    std::array<std::size_t, 256> m_fromRoot {}; // most bytes of a text are read at the root

    bool m_ignoreAsciiCase;
};

} // namespace kestrun

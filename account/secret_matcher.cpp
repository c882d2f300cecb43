/*
 * Finds every place in a text where any of several byte needles ends, with optional ASCII case
 * folding, using a trie with fallback links. The constructor builds the trie, then settles the
 * fallbacks breadth-first and lets each node inherit the longest needle ending at it or along its
 * fallback chain. findAll then walks the text once, taking one step per byte and reporting the
 * longest needle that ends at each byte. Node 0 is the root, and m_fromRoot caches the root's
 * children so that a step ending at the root takes one lookup.
 */
#include "account/secret_matcher.h"

#include <algorithm>
#include <deque>

namespace kestrun {

SecretMatcher::SecretMatcher(const std::vector<std::string>& needles, bool ignoreAsciiCase)
    : m_nodes(1)
    , m_ignoreAsciiCase(ignoreAsciiCase)
{
    for (const std::string& needle : needles) {
        // Empty needles are skipped, so the root's longest stays 0 and it never reports a match.
        if (needle.empty())
            continue;
        std::size_t node = 0;
        for (const char byte : needle) {
            const unsigned char key = folded(byte);
            std::size_t next = child(node, key);
            // 0 can mean "no child" because the root is never anyone's child.
            if (next == 0) {
                next = m_nodes.size();
                m_nodes[node].next.emplace_back(key, next);
                m_nodes.emplace_back();
            }
            node = next;
        }
        m_nodes[node].longest = needle.size();
    }
    for (const auto& [key, first] : m_nodes[0].next)
        m_fromRoot[key] = first;
    // Breadth first, so that a node's fallback is settled before its children's.
    std::deque<std::size_t> queue;
    for (const auto& [key, first] : m_nodes[0].next)
        queue.push_back(first);
    while (!queue.empty()) {
        const std::size_t node = queue.front();
        queue.pop_front();
        for (const auto& [key, next] : m_nodes[node].next) {
            // A child's fallback is the parent's fallback stepped by the same byte. Example: with
            // needles "ab" and "b", node "ab" falls back to step(fallback of "a" = root, 'b'),
            // which is node "b".
            const std::size_t fallback = step(m_nodes[node].fallback, key);
            m_nodes[next].fallback = fallback;
            // Inheriting from the fallback lets a shorter needle that is a suffix of the current
            // path still be reported; node "ab" keeps max(2, 1) = 2.
            m_nodes[next].longest = std::max(m_nodes[next].longest, m_nodes[fallback].longest);
            queue.push_back(next);
        }
    }
}

bool SecretMatcher::isEmpty() const
{
    return m_nodes.size() == 1;
}

void SecretMatcher::findAll(std::string_view text, const std::function<void(std::size_t, std::size_t)>& found) const
{
    if (isEmpty())
        return;
    std::size_t node = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        node = step(node, folded(text[i]));
        // Only the longest match ending at i is reported, since shorter needles ending there lie
        // inside it. Example: needle "pass" in "xpass" ends at i=4, so found(1, 5) is called.
        if (const std::size_t length = m_nodes[node].longest; length > 0)
            found(i + 1 - length, i + 1);
    }
}

unsigned char SecretMatcher::folded(char byte) const
{
    const auto value = static_cast<unsigned char>(byte);
    return m_ignoreAsciiCase && value >= 'A' && value <= 'Z' ? static_cast<unsigned char>(value - 'A' + 'a') : value;
}

std::size_t SecretMatcher::child(std::size_t node, unsigned char byte) const
{
    for (const auto& [key, next] : m_nodes[node].next) {
        if (key == byte)
            return next;
    }
    return 0;
}

std::size_t SecretMatcher::step(std::size_t node, unsigned char byte) const
{
    // Fallbacks are followed until some node has a child for the byte; at the root, the cached
    // table gives the answer, 0 when no needle starts with that byte.
    for (; node != 0; node = m_nodes[node].fallback) {
        if (const std::size_t next = child(node, byte); next != 0)
            return next;
    }
    return m_fromRoot[byte];
}

} // namespace kestrun

/*
 * Builds a child's environment from the current one and a list of overrides, once as a Windows
 * block and once as POSIX entries. Both take each current entry's name with entryName, drop the
 * entry when isOverridden finds that name among the overrides, and append every override after the
 * kept entries. In the block form the name is converted to UTF-8 only for the comparison, and a
 * kept entry's UTF-16 text is copied unchanged.
 */
#include "platform/environment_block.h"

#include "platform/text_encoding.h"

#include <algorithm>

namespace kestrun {
namespace {

template <typename Char> std::basic_string_view<Char> entryName(std::basic_string_view<Char> entry)
{
    const std::size_t equals = entry.find(Char('='), 1);
    // With no '=' after the first character, the whole entry is its name: "FOO" gives "FOO".
    return equals == std::basic_string_view<Char>::npos ? entry : entry.substr(0, equals);
}

bool isOverridden(std::string_view name, const EnvironmentPairs& overrides)
{
    return std::any_of(overrides.begin(), overrides.end(), [&](const auto& pair) { return pair.first == name; });
}

} // namespace

std::u16string environmentBlockWith(std::u16string_view currentBlock, const EnvironmentPairs& overrides)
{
    std::u16string block;
    block.reserve(currentBlock.size());
    std::size_t at = 0;
    while (at < currentBlock.size()) {
        std::size_t end = currentBlock.find(u'\0', at);
        if (end == std::u16string_view::npos)
            end = currentBlock.size();
        const std::u16string_view entry = currentBlock.substr(at, end - at);
        // An empty entry is the block's final NUL, so the scan ends there.
        if (entry.empty())
            break;
        if (!isOverridden(utf16ToUtf8(entryName(entry)), overrides)) {
            block += entry;
            block += u'\0';
        }
        at = end + 1;
    }
    for (const auto& [name, value] : overrides) {
        block += utf8ToUtf16(name + "=" + value);
        block += u'\0';
    }
    // An empty block is still two NULs.
    if (block.empty())
        block += u'\0';
    block += u'\0';
    return block;
}

std::vector<std::string> environmentWith(
    const std::vector<std::string>& currentEntries, const EnvironmentPairs& overrides)
{
    std::vector<std::string> entries;
    entries.reserve(currentEntries.size() + overrides.size());
    for (const std::string& entry : currentEntries) {
        if (!isOverridden(entryName(std::string_view(entry)), overrides))
            entries.push_back(entry);
    }
    for (const auto& [name, value] : overrides)
        entries.push_back(name + "=" + value);
    return entries;
}

} // namespace kestrun

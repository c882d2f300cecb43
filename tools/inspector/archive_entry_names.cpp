/*
 * Sorts archive entry names by splitting them on both slash kinds into steps and comparing those
 * steps, first exactly and then lowered with empty and "." steps dropped. entryRole tells the two
 * entries the IPA check reads apart from names that only resemble them. isUnsafeEntryName refuses
 * names that leave the unpacking folder. unpackedPath folds a name to the path Windows would
 * write, so two entries landing on one file can be spotted. All three share the steps splitter,
 * which keeps empty steps.
 */
#include "tools/inspector/archive_entry_names.h"

#include <vector>

namespace kestrun::inspector {
namespace {

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Empty steps are kept: "a//b" gives "a", "", "b" and "a/" gives "a", "", so the exact match fails
// on doubled or trailing separators.
std::vector<std::string_view> steps(std::string_view name)
{
    std::vector<std::string_view> result;
    std::size_t start = 0;
    // The loop runs to name.size() inclusive so the last step is pushed with no separator after
    // it; an empty name yields one empty step.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || isSeparator(name[i])) {
            result.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return result;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isAppFolder(std::string_view step)
{
    // The size test refuses a bare ".app"; the loose test below lacks it, so
    // "Payload/.app/Info.plist" comes out as Lookalike.
    return step.size() > 4 && endsWith(step, ".app");
}

} // namespace

EntryRole entryRole(std::string_view name, std::string* appFolder)
{
    const std::vector<std::string_view> exact = steps(name);
    if (exact.size() == 1 && exact[0] == "iTunesMetadata.plist")
        return EntryRole::StoreMetadata;
    // steps splits on backslashes too, so "Payload\A.app\Info.plist" has the same three steps; the
    // backslash test sends it on to the loose pass, where it becomes Lookalike.
    if (exact.size() == 3 && exact[0] == "Payload" && isAppFolder(exact[1]) && exact[2] == "Info.plist"
        && name.find('\\') == std::string_view::npos) {
        if (appFolder)
            *appFolder = std::string(exact[1]);
        return EntryRole::AppInfo;
    }
    // The name as a lenient unpacker would see it.
    std::vector<std::string> loose;
    for (std::string_view step : exact) {
        if (!step.empty() && step != ".")
            loose.push_back(lowered(step));
    }
    if (loose.size() == 1 && loose[0] == "itunesmetadata.plist")
        return EntryRole::Lookalike;
    if (loose.size() == 3 && loose[0] == "payload" && endsWith(loose[1], ".app") && loose[2] == "info.plist")
        return EntryRole::Lookalike;
    return EntryRole::Other;
}

bool isUnsafeEntryName(std::string_view name)
{
    // A leading separator makes the name absolute.
    if (name.empty() || isSeparator(name[0]) || name.find('\0') != std::string_view::npos)
        return true;
    // Any name whose second character is a colon, as in "C:x", counts as a drive letter.
    if (name.size() >= 2 && name[1] == ':')
        return true;
    for (std::string_view step : steps(name)) {
        if (step == "..")
            return true;
    }
    return false;
}

std::string unpackedPath(std::string_view name)
{
    std::string path;
    for (std::string_view step : steps(name)) {
        // Windows drops what a step ends with in dots and spaces.
        const std::size_t kept = step.find_last_not_of(". ");
        if (kept != std::string_view::npos)
            step = step.substr(0, kept + 1);
        if (step.empty() || step == ".")
            continue;
        if (!path.empty())
            path += '/';
        path += lowered(step);
    }
    return path;
}

} // namespace kestrun::inspector

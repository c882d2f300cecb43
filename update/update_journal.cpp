#include "update/update_journal.h"

#include "platform/files.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace kestrun {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHeader = "kestrun-update-journal 1";
constexpr const char* kEnd = "end";

std::string storedFolder(const fs::path& app, const fs::path& folder)
{
    const fs::path relative = folder.lexically_relative(app);
    const bool inside = !relative.empty() && *relative.begin() != "..";
    return pathText(inside ? relative : folder);
}

fs::path readFolder(const fs::path& app, const std::string& text)
{
    const fs::path folder = nativePath(text);
    return folder.is_absolute() ? folder : app / folder;
}

bool oneLine(const std::string& text)
{
    return !text.empty() && text.find_first_of("\r\n") == std::string::npos;
}

} // namespace

std::string updateJournalPath(const std::string& appDir)
{
    return joinPath(appDir, ".update-journal");
}

bool writeUpdateJournal(const std::string& appDir, const UpdateJournal& journal)
{
    const fs::path app = nativePath(appDir);
    std::string text = std::string(kHeader) + "\n";
    const std::string unpacked = storedFolder(app, journal.unpacked);
    const std::string retired = storedFolder(app, journal.retired);
    if (!oneLine(unpacked) || !oneLine(retired))
        return false;
    text += "unpacked " + unpacked + "\nretired " + retired + "\n";
    for (const UpdateJournal::Entry& entry : journal.entries) {
        const std::string relative = pathText(entry.relative);
        if (!oneLine(relative))
            return false;
        text += (entry.replacesOld ? "old " : "new ") + relative + "\n";
    }
    text += std::string(kEnd) + "\n";
    return writeFileFlushed(updateJournalPath(appDir), text);
}

JournalState readUpdateJournal(const std::string& appDir, UpdateJournal* journal)
{
    const std::string path = updateJournalPath(appDir);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(nativePath(path), error)))
        return error && error != std::errc::no_such_file_or_directory ? JournalState::Unreadable
                                                                      : JournalState::Missing;
    std::ifstream file(nativePath(path), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    if (!file && !file.eof())
        return JournalState::Unreadable;
    const std::string text = bytes.str();
    if (text.size() < 5 || text.compare(text.size() - 5, 5, "\nend\n") != 0)
        return JournalState::Torn;

    const fs::path app = nativePath(appDir);
    UpdateJournal read;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kHeader)
        return JournalState::Unreadable;
    bool ended = false;
    while (std::getline(lines, line)) {
        if (ended)
            return JournalState::Unreadable;
        if (line == kEnd) {
            ended = true;
            continue;
        }
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || space + 1 == line.size())
            return JournalState::Unreadable;
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        if (key == "unpacked")
            read.unpacked = readFolder(app, value);
        else if (key == "retired")
            read.retired = readFolder(app, value);
        else if (key == "old" || key == "new") {
            const fs::path relative = nativePath(value);
            for (const fs::path& part : relative) {
                if (part == ".." || relative.has_root_path())
                    return JournalState::Unreadable;
            }
            read.entries.push_back({ relative, key == "old" });
        } else
            return JournalState::Unreadable;
    }
    if (!ended || read.unpacked.empty() || read.retired.empty())
        return JournalState::Unreadable;
    *journal = std::move(read);
    return JournalState::Read;
}

} // namespace kestrun

#include "update/updater.h"

#include "platform/files.h"
#include "platform/service_addresses.h"
#include "platform/settings.h"
#include "platform/system_paths.h"
#include "platform/text_encoding.h"
#include "update/update_journal.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrun {
namespace {

namespace fs = std::filesystem;

constexpr int kMoveAttempts = 10;
constexpr std::chrono::milliseconds kMoveRetryPause { 150 };

// One rename; a file held by another program gets about 1.5 s to be let go,
// while a missing source or an occupied target stops at once.
bool moveEntry(const fs::path& from, const fs::path& to)
{
    for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
        switch (moveWithoutReplacing(from, to)) {
        case MoveOutcome::Moved:
            return true;
        case MoveOutcome::TargetExists:
        case MoveOutcome::SourceMissing:
            return false;
        case MoveOutcome::Refused:
            break;
        }
        std::this_thread::sleep_for(kMoveRetryPause);
    }
    return false;
}

// Component by component, each compared by its UTF-16 code units, with the
// program's executable at the top after everything else: it is the one file
// whose replacement must mean that all others are in place.
bool swapOrder(const fs::path& a, const fs::path& b)
{
    const fs::path executable = nativePath(std::string(kProgramExecutableName));
    const bool aLast = a == executable;
    const bool bLast = b == executable;
    if (aLast != bLast)
        return bLast;
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
        [](const fs::path& x, const fs::path& y) { return utf8ToUtf16(pathText(x)) < utf8ToUtf16(pathText(y)); });
}

std::string windowsSeparators(std::string text)
{
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

std::string websiteHost()
{
    const std::string_view url = kServiceWebsiteUrl;
    const std::size_t start = url.find("://");
    return std::string(start == std::string_view::npos ? url : url.substr(start + 3));
}

std::string partialRollbackSentence()
{
    return "Часть файлов вернуть не удалось. Скачайте архив с " + websiteHost() + " и распакуйте заново.";
}

std::function<bool()>& swapStepHook()
{
    static std::function<bool()> hook;
    return hook;
}

// False when a test stops the swap here, as a kill would.
bool stepDone()
{
    const std::function<bool()>& hook = swapStepHook();
    return !hook || hook();
}

bool present(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Every file of the journal back where it was before the swap, newest first.
// Each file's place is read from the disk, so a swap cut anywhere, or a
// restore cut itself, is undone the same way. The result counts the files
// that could not be put back; the journal stays until that count is 0.
int restoreFromJournal(const fs::path& app, const UpdateJournal& journal)
{
    int failed = 0;
    for (auto entry = journal.entries.rbegin(); entry != journal.entries.rend(); ++entry) {
        const fs::path target = app / entry->relative;
        const fs::path source = journal.unpacked / entry->relative;
        const fs::path backup = journal.retired / entry->relative;
        bool targetFree = !present(target);
        if (!targetFree && !present(source)) {
            std::error_code ignored;
            fs::create_directories(source.parent_path(), ignored);
            targetFree = moveEntry(target, source);
            if (!targetFree) {
                ++failed;
                continue;
            }
        }
        if (!entry->replacesOld)
            continue;
        if (!targetFree) {
            // Something else holds the old file's place.
            if (present(backup))
                ++failed;
            continue;
        }
        if (!present(backup) || !moveEntry(backup, target))
            ++failed;
    }
    return failed;
}

// Every file of the journal has reached its new place.
bool swapComplete(const fs::path& app, const UpdateJournal& journal)
{
    for (const UpdateJournal::Entry& entry : journal.entries) {
        if (present(journal.unpacked / entry.relative) || !present(app / entry.relative))
            return false;
    }
    return true;
}

// The journal goes only once the moves it covers are on the disk.
void closeJournal(const std::string& appDir)
{
    flushDirectory(appDir);
    removeFile(updateJournalPath(appDir));
}

} // namespace

namespace detail {
void setSwapStepHookForTests(std::function<bool()> hook)
{
    swapStepHook() = std::move(hook);
}
} // namespace detail

InterruptedApply finishInterruptedApply(const std::string& appDir)
{
    UpdateJournal journal;
    switch (readUpdateJournal(appDir, &journal)) {
    case JournalState::Missing:
        return {};
    case JournalState::Torn:
        // The journal is flushed before the first move: a torn one moved nothing.
        removeFile(updateJournalPath(appDir));
        return {};
    case JournalState::Unreadable:
        return { ApplyRecovery::Stuck, "Прошлое обновление «Кеструна» прервалось. " + partialRollbackSentence() };
    case JournalState::Read:
        break;
    }
    const fs::path app = nativePath(appDir);
    if (swapComplete(app, journal)) {
        closeJournal(appDir);
        return { ApplyRecovery::Completed,
            "Прошлое обновление «Кеструна» прервалось, когда все файлы уже были заменены. Новая версия на месте." };
    }
    if (restoreFromJournal(app, journal) != 0)
        return { ApplyRecovery::Stuck, "Прошлое обновление «Кеструна» прервалось. " + partialRollbackSentence() };
    closeJournal(appDir);
    return { ApplyRecovery::Restored, "Прошлое обновление «Кеструна» прервалось. Прежняя версия восстановлена." };
}

std::string updateDirectory()
{
    return joinPath(settingsDirectory(), "Обновление");
}

std::string updateStagingDirectory(const std::string& appDir, std::int64_t build)
{
    return joinPath(appDir, ".update-" + std::to_string(build));
}

std::string updateRetiredDirectory(const std::string& appDir, std::int64_t build)
{
    return joinPath(appDir, ".retired-" + std::to_string(build));
}

bool removeUpdateLeftovers(const std::string& appDir)
{
    std::error_code error;
    const fs::path folder = nativePath(appDir);
    if (appDir.empty() || !fs::is_directory(folder, error))
        return true;
    // An apply that has not ended may hold the only copy of a file there.
    if (present(nativePath(updateJournalPath(appDir))))
        return false;

    std::vector<fs::path> leftovers;
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = pathText(entries->path().filename());
        std::error_code typeError;
        if ((name.starts_with(".update-") || name.starts_with(".retired-")) && entries->is_directory(typeError))
            leftovers.push_back(entries->path());
    }
    if (error)
        return false;

    bool clean = true;
    for (const fs::path& leftover : leftovers) {
        std::error_code removal;
        if (!removeDirectoryTree(pathText(leftover)) || fs::exists(fs::symlink_status(leftover, removal)))
            clean = false;
    }
    return clean;
}

std::string findUnpackedApplication(const std::string& root, const std::string& executable)
{
    if (root.empty() || executable.empty())
        return {};
    std::error_code error;
    const fs::path rootPath = nativePath(root);
    const fs::path name = nativePath(executable);
    if (fs::is_regular_file(rootPath / name, error))
        return root;

    fs::directory_iterator entries(rootPath, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::error_code typeError;
        if (entries->is_directory(typeError) && fs::is_regular_file(entries->path() / name, typeError))
            return pathText(entries->path());
    }
    return {};
}

SwapResult swapInUnpackedFiles(const std::string& appDir, const std::string& unpackedDir, const std::string& retiredDir)
{
    std::error_code error;
    const fs::path app = nativePath(appDir);
    const fs::path unpacked = nativePath(unpackedDir);
    const fs::path retired = nativePath(retiredDir);
    if (appDir.empty() || unpackedDir.empty() || retiredDir.empty() || !fs::is_directory(app, error)
        || !fs::is_directory(unpacked, error))
        return { false, 0, "Не найдена папка программы или распакованная сборка. Прежняя версия на месте." };

    // Only plain files and folders: a link would carry whatever it names
    // into the program folder, a hard link shares its bytes with another file.
    std::vector<fs::path> files;
    fs::recursive_directory_iterator entries(unpacked, error);
    for (; !error && entries != fs::recursive_directory_iterator(); entries.increment(error)) {
        const EntryKind kind = entryKind(pathText(entries->path()));
        if (kind == EntryKind::File)
            files.push_back(entries->path().lexically_relative(unpacked));
        else if (kind == EntryKind::Link || kind == EntryKind::Special)
            return { false, 0,
                "В распакованной сборке есть ссылка или особый файл ("
                    + windowsSeparators(pathText(entries->path().lexically_relative(unpacked)))
                    + "), замена отменена. Прежняя версия на месте." };
        else if (kind != EntryKind::Folder)
            error = std::make_error_code(std::errc::io_error);
    }
    if (error || files.empty())
        return { false, 0, "Распакованная сборка пуста или не читается. Прежняя версия на месте." };
    std::sort(files.begin(), files.end(), swapOrder);

    if (present(nativePath(updateJournalPath(appDir))))
        return { false, 0, "Прошлое обновление «Кеструна» не завершено, новая замена отменена." };
    UpdateJournal journal { unpacked, retired, {} };
    const fs::path journalName = nativePath(updateJournalPath(appDir)).filename();
    for (const fs::path& relative : files) {
        if (relative == journalName)
            return { false, 0, "Распакованная сборка пуста или не читается. Прежняя версия на месте." };
        // A backup left by an earlier apply would read as this one's.
        if (present(retired / relative))
            return { false, 0,
                "Не удалось заменить " + windowsSeparators(pathText(relative))
                    + ": файл занят или защищён. Прежняя версия «Кеструна» на месте." };
        const fs::file_status existing = fs::symlink_status(app / relative, error);
        journal.entries.push_back({ relative, fs::exists(existing) && !fs::is_directory(existing) });
    }
    if (!writeUpdateJournal(appDir, journal))
        return { false, 0, "Не удалось записать журнал замены файлов. Прежняя версия на месте." };
    if (!stepDone())
        return { false, 0, "Замена остановлена." };

    bool anyMoved = false;
    auto rollback = [&](const fs::path& failed, const char* reason) {
        const bool complete = restoreFromJournal(app, journal) == 0;
        if (complete)
            closeJournal(appDir);
        const std::string closing
            = !anyMoved || complete ? "Прежняя версия «Кеструна» на месте." : partialRollbackSentence();
        return SwapResult { false, 0,
            "Не удалось заменить " + windowsSeparators(pathText(failed)) + ": " + reason + ". " + closing };
    };

    for (const fs::path& relative : files) {
        const fs::path target = app / relative;
        const fs::path source = unpacked / relative;
        const fs::path backup = retired / relative;

        std::error_code step;
        fs::create_directories(target.parent_path(), step);
        if (step)
            return rollback(relative, "папка для файла не создаётся");

        const fs::file_status existing = fs::symlink_status(target, step);
        if (fs::exists(existing)) {
            if (fs::is_directory(existing))
                return rollback(relative, "на его месте папка");
            fs::create_directories(backup.parent_path(), step);
            if (step || !moveEntry(target, backup))
                return rollback(relative, "файл занят или защищён");
            anyMoved = true;
            if (!stepDone())
                return { false, 0, "Замена остановлена." };
        }
        if (!moveEntry(source, target))
            return rollback(relative, "новый файл не встал на место");
        anyMoved = true;
        if (!stepDone())
            return { false, 0, "Замена остановлена." };
    }
    closeJournal(appDir);
    return { true, static_cast<int>(files.size()), "Файлы новой сборки на месте." };
}

} // namespace kestrun

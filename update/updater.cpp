#include "update/updater.h"

#include "platform/files.h"
#include "platform/held_file.h"
#include "platform/service_addresses.h"
#include "platform/settings.h"
#include "platform/system_paths.h"
#include "platform/text_encoding.h"
#include "update/update_folder_lock.h"
#include "update/update_journal.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using Identity = UpdateJournal::Identity;

constexpr int kMoveAttempts = 10;
constexpr std::chrono::milliseconds kMoveRetryPause { 150 };
constexpr const char* kNoRoom = "на диске не хватает места";

// One step of a move, with its last outcome; a file held by another program
// gets about 1.5 s to be let go, while a missing source, an occupied target
// or a full disk stops at once.
template <typename Attempt> MoveOutcome retried(Attempt attempt)
{
    MoveOutcome outcome = MoveOutcome::Refused;
    for (int tries = 0; tries < kMoveAttempts; ++tries) {
        outcome = attempt();
        if (outcome != MoveOutcome::Refused)
            return outcome;
        std::this_thread::sleep_for(kMoveRetryPause);
    }
    return outcome;
}

// A file another program holds without sharing it gets the same time to be
// let go before it is read.
std::optional<Identity> identityOnceLetGo(const fs::path& path)
{
    std::optional<Identity> identity;
    retried([&] {
        identity = fileIdentity(path);
        return identity ? MoveOutcome::Moved : MoveOutcome::Refused;
    });
    return identity;
}

bool moveEntry(const fs::path& from, const fs::path& to)
{
    return retried([&] { return moveWithoutReplacing(from, to); }) == MoveOutcome::Moved;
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

// Unpacking over this folder would leave its journal to a later start,
// which must then leave alone a build it does not know.
std::string partialRollbackSentence()
{
    return "Часть файлов вернуть не удалось. Скачайте архив с " + websiteHost()
        + " и распакуйте его в новую пустую папку.";
}

InterruptedApply stuck()
{
    return { ApplyRecovery::Stuck, "Прошлое обновление «Кеструна» прервалось. " + partialRollbackSentence() };
}

// The lock names its own reason; a start says what it found.
InterruptedApply notTouched(const UpdateFolderLock& lock)
{
    if (lock.isHeldElsewhere())
        return { ApplyRecovery::Busy,
            "Эту папку «Кеструна» сейчас обновляет другая копия программы, возможно, другого пользователя Windows. "
            "Файлы не тронуты; когда обновление закончится, откройте «Кеструн» снова." };
    return { ApplyRecovery::Stuck,
        "Прошлое обновление «Кеструна» не завершено, но папку программы не удалось занять, чтобы его закончить: "
        "файл .update-lock в ней не открывается. Файлы не тронуты." };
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

bool noStep()
{
    return true;
}

bool present(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

struct Replacement {
    enum Kind {
        Done,
        IncomingNotHeld, // nothing moved
        NotSetAside, // nothing moved
        NotMovedIn, // the old file is kept aside; its place may be empty
        Stopped,
    };
    Kind kind = Done;
    MoveOutcome last = MoveOutcome::Moved; // the failed move's outcome
};

// `incoming` takes the place of the file at `place`, which is kept at
// `aside`. The incoming file is held before the old one goes aside, so the
// place is empty at most between two renames (never on POSIX).
Replacement replaceFile(const fs::path& place, const fs::path& incoming, const fs::path& aside, bool (*step)())
{
    HeldFile held(incoming);
    if (const MoveOutcome outcome = retried([&] { return held.hold(); }); outcome != MoveOutcome::Moved)
        return { Replacement::IncomingNotHeld, outcome };
    if (const MoveOutcome outcome = retried([&] { return setAside(place, aside); }); outcome != MoveOutcome::Moved)
        return { Replacement::NotSetAside, outcome };
    if (!step())
        return { Replacement::Stopped };
    if (const MoveOutcome outcome = retried([&] { return held.moveTo(place, aside); }); outcome != MoveOutcome::Moved)
        return { Replacement::NotMovedIn, outcome };
    return { step() ? Replacement::Done : Replacement::Stopped };
}

// The reason a step failed for, where a full disk is told as such.
const char* reasonOf(MoveOutcome outcome, const char* otherwise)
{
    return outcome == MoveOutcome::NoRoom ? kNoRoom : otherwise;
}

const char* reasonOf(const std::error_code& error, const char* otherwise)
{
    return isOutOfSpace(error) ? kNoRoom : otherwise;
}

// What stands at a place of the journal, read from the disk.
struct Found {
    bool present = false;
    std::optional<Identity> identity; // none for anything but a readable regular file
};

Found look(const fs::path& path)
{
    return { present(path), fileIdentity(path) };
}

bool holds(const Found& found, const Identity& identity)
{
    return found.identity && *found.identity == identity;
}

std::vector<Found> lookAtTargets(const fs::path& app, const UpdateJournal& journal)
{
    std::vector<Found> targets;
    for (const UpdateJournal::Entry& entry : journal.entries)
        targets.push_back(look(app / entry.relative));
    return targets;
}

// One file's way back to the old build.
struct RestoreStep {
    enum Kind {
        Nothing, // the old file is in place, or no file belongs there
        PutBackOld, // its place is empty: the old file comes back
        TakeBackNew, // the new file goes back; no old one belongs there
        SwapBack, // the new file goes back and the old one comes in
    };
    Kind kind = Nothing;
    bool dropStagedCopy = false; // the staging folder holds the same new file already
    bool dropKeptCopy = false; // the old file is in place and kept aside too (a second name on POSIX)
};

// Each file's way back, decided from what the journal says each place
// holds; none when any file is not one the journal knows or the old file is
// not where it was kept. Nothing may move then: a build the journal does not
// know, such as one the user unpacked, is left as it is.
std::optional<std::vector<RestoreStep>> restorePlan(const UpdateJournal& journal, const std::vector<Found>& targets)
{
    std::vector<RestoreStep> plan;
    for (std::size_t index = 0; index < journal.entries.size(); ++index) {
        const UpdateJournal::Entry& entry = journal.entries[index];
        const Found& target = targets[index];
        RestoreStep step;
        if ((entry.was && holds(target, *entry.was)) || (!entry.was && !target.present)) {
            const fs::path kept = journal.retired / entry.relative;
            step.dropKeptCopy = entry.was && present(kept) && holds(look(kept), *entry.was);
            plan.push_back(step);
            continue;
        }
        if (target.present) {
            if (!holds(target, entry.becomes))
                return std::nullopt;
            const Found staged = look(journal.unpacked / entry.relative);
            if (staged.present && !holds(staged, entry.becomes))
                return std::nullopt;
            step.dropStagedCopy = staged.present;
            step.kind = entry.was ? RestoreStep::SwapBack : RestoreStep::TakeBackNew;
        } else {
            step.kind = RestoreStep::PutBackOld;
        }
        if (entry.was && !holds(look(journal.retired / entry.relative), *entry.was))
            return std::nullopt;
        plan.push_back(step);
    }
    return plan;
}

bool restoreOne(
    const fs::path& app, const UpdateJournal& journal, const UpdateJournal::Entry& entry, const RestoreStep& step)
{
    const fs::path target = app / entry.relative;
    const fs::path staged = journal.unpacked / entry.relative;
    const fs::path kept = journal.retired / entry.relative;
    // A second copy of the old file is not needed; one that cannot go yet
    // (a copy of the program started from there still runs it) goes with
    // the clean-up.
    if (step.kind == RestoreStep::Nothing) {
        if (step.dropKeptCopy)
            removeFile(pathText(kept));
        return true;
    }
    if (step.dropStagedCopy && !removeFile(pathText(staged)))
        return false;
    std::error_code ignored;
    fs::create_directories(staged.parent_path(), ignored);
    fs::create_directories(target.parent_path(), ignored);
    switch (step.kind) {
    case RestoreStep::PutBackOld:
        return moveEntry(kept, target);
    case RestoreStep::TakeBackNew:
        return moveEntry(target, staged);
    case RestoreStep::SwapBack:
        return replaceFile(target, kept, staged, noStep).kind == Replacement::Done;
    case RestoreStep::Nothing:
        break;
    }
    return false;
}

// Every file of the journal back to the old build, newest first; false
// when the journal does not recognise what it finds (then nothing moves) or
// a move fails, and the journal must stay for a later start.
bool restoreFromJournal(const fs::path& app, const UpdateJournal& journal, const std::vector<Found>& targets)
{
    const std::optional<std::vector<RestoreStep>> plan = restorePlan(journal, targets);
    if (!plan)
        return false;
    bool complete = true;
    for (std::size_t index = journal.entries.size(); index-- > 0;)
        complete = restoreOne(app, journal, journal.entries[index], (*plan)[index]) && complete;
    return complete;
}

// Every file of the journal is the new build's.
bool swapComplete(const UpdateJournal& journal, const std::vector<Found>& targets)
{
    for (std::size_t index = 0; index < journal.entries.size(); ++index) {
        if (!holds(targets[index], journal.entries[index].becomes))
            return false;
    }
    return true;
}

// A journal without its end says nothing sure. Only a journal cut while it
// was written, before any move, leaves the retired folders empty.
bool anythingSetAside(const fs::path& app)
{
    std::error_code error;
    fs::directory_iterator entries(app, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::error_code typeError;
        if (!pathText(entries->path().filename()).starts_with(".retired-")
            || !fs::is_directory(entries->symlink_status(typeError)))
            continue;
        fs::recursive_directory_iterator inside(entries->path(), typeError);
        for (; !typeError && inside != fs::recursive_directory_iterator(); inside.increment(typeError)) {
            if (!fs::is_directory(inside->symlink_status(typeError)))
                return true;
        }
        if (typeError)
            return true;
    }
    return static_cast<bool>(error);
}

// Every folder on the way from app to the file is a folder or not there yet.
bool foldersOnTheWay(const fs::path& app, const fs::path& relative)
{
    fs::path folder = app;
    for (auto part = relative.begin(); part != relative.end() && std::next(part) != relative.end(); ++part) {
        folder /= *part;
        std::error_code error;
        const fs::file_status status = fs::status(folder, error);
        if (!fs::exists(status))
            return true;
        if (!fs::is_directory(status))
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
    const fs::path app = nativePath(appDir);
    // Nothing to finish: a start then writes nothing into the program folder.
    if (!present(nativePath(updateJournalPath(appDir))) && !present(nativePath(unfinishedUpdateJournalPath(appDir))))
        return {};
    const UpdateFolderLock lock(appDir);
    if (!lock.isHeld())
        return notTouched(lock);
    // A journal whose write was cut never reached its name: nothing moved.
    removeFile(unfinishedUpdateJournalPath(appDir));
    UpdateJournal journal;
    switch (readUpdateJournal(appDir, &journal)) {
    case JournalState::Missing:
        return {};
    case JournalState::Torn:
        if (anythingSetAside(app))
            return stuck();
        // Cut while written: the journal is flushed before the first move.
        removeFile(updateJournalPath(appDir));
        return {};
    case JournalState::Damaged:
    case JournalState::Unreadable:
        return stuck();
    case JournalState::Read:
        break;
    }
    const std::vector<Found> targets = lookAtTargets(app, journal);
    if (swapComplete(journal, targets)) {
        closeJournal(appDir);
        return { ApplyRecovery::Completed,
            "Прошлое обновление «Кеструна» прервалось, когда все файлы уже были заменены. Новая версия на месте." };
    }
    if (!restoreFromJournal(app, journal, targets))
        return stuck();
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
    const auto list = [&folder](std::vector<fs::path>* leftovers) {
        std::error_code listing;
        fs::directory_iterator entries(folder, listing);
        for (; !listing && entries != fs::directory_iterator(); entries.increment(listing)) {
            const std::string name = pathText(entries->path().filename());
            std::error_code typeError;
            if ((name.starts_with(".update-") || name.starts_with(".retired-")) && entries->is_directory(typeError))
                leftovers->push_back(entries->path());
        }
        return !listing;
    };
    // Nothing to remove: a start then writes nothing into the program folder.
    std::vector<fs::path> leftovers;
    if (!list(&leftovers))
        return false;
    if (leftovers.empty())
        return true;
    const UpdateFolderLock lock(appDir);
    // An apply that has not ended may hold the only copy of a file there.
    if (!lock.isHeld() || present(nativePath(updateJournalPath(appDir))))
        return false;
    // Read again under the lock: another copy may have swapped meanwhile.
    leftovers.clear();
    if (!list(&leftovers))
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
    const UpdateFolderLock lock(appDir);
    if (!lock.isHeld())
        return { false, 0, lock.refusal() };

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
    if (!journalCanName(appDir, unpacked, retired))
        return { false, 0, "Распакованная сборка лежит не в папке обновления программы. Прежняя версия на месте." };
    // Each file as it is now and as it will be: a later start recognises
    // every place by its content.
    UpdateJournal journal { unpacked, retired, {} };
    const fs::path journalName = nativePath(updateJournalPath(appDir)).filename();
    const fs::path lockName = nativePath(updateLockPath(appDir)).filename();
    const fs::path unfinishedName = nativePath(unfinishedUpdateJournalPath(appDir)).filename();
    for (const fs::path& relative : files) {
        // A place the swap cannot take stops it before anything moves.
        const auto refused = [&](const char* reason) {
            return SwapResult { false, 0,
                "Не удалось заменить " + windowsSeparators(pathText(relative)) + ": " + reason
                    + ". Прежняя версия «Кеструна» на месте." };
        };
        if (relative == journalName || relative == lockName || relative == unfinishedName)
            return { false, 0, "Распакованная сборка пуста или не читается. Прежняя версия на месте." };
        if (!foldersOnTheWay(app, relative))
            return refused("папка для файла не создаётся");
        const fs::file_status existing = fs::symlink_status(app / relative, error);
        if (fs::is_directory(existing))
            return refused("на его месте папка");
        // A backup left by an earlier apply would read as this one's.
        if (present(retired / relative))
            return refused("файл занят или защищён");
        const std::optional<Identity> becomes = fileIdentity(unpacked / relative);
        if (!becomes)
            return { false, 0, "Распакованная сборка пуста или не читается. Прежняя версия на месте." };
        std::optional<Identity> was;
        if (fs::exists(existing)) {
            was = identityOnceLetGo(app / relative);
            if (!was)
                return refused("файл занят или защищён");
        }
        journal.entries.push_back({ relative, was, *becomes });
    }
    if (std::error_code written; !writeUpdateJournal(appDir, journal, &written))
        return { false, 0,
            isOutOfSpace(written)
                ? "Не удалось записать журнал замены файлов: на диске не хватает места. Прежняя версия на месте."
                : "Не удалось записать журнал замены файлов. Прежняя версия на месте." };
    if (!stepDone())
        return { false, 0, "Замена остановлена." };

    bool anyMoved = false;
    auto rollback = [&](const fs::path& failed, const char* reason) {
        const bool complete = !anyMoved || restoreFromJournal(app, journal, lookAtTargets(app, journal));
        if (complete)
            closeJournal(appDir);
        const std::string closing = complete ? "Прежняя версия «Кеструна» на месте." : partialRollbackSentence();
        return SwapResult { false, 0,
            "Не удалось заменить " + windowsSeparators(pathText(failed)) + ": " + reason + ". " + closing };
    };

    for (const UpdateJournal::Entry& entry : journal.entries) {
        const fs::path& relative = entry.relative;
        const fs::path target = app / relative;
        const fs::path source = unpacked / relative;
        const fs::path backup = retired / relative;

        std::error_code step;
        fs::create_directories(target.parent_path(), step);
        if (step)
            return rollback(relative, reasonOf(step, "папка для файла не создаётся"));

        const fs::file_status existing = fs::symlink_status(target, step);
        if (fs::is_directory(existing))
            return rollback(relative, "на его месте папка");
        // Only the file the journal knows goes aside.
        if (fs::exists(existing) != entry.was.has_value())
            return rollback(relative, "файл занят или защищён");
        if (!entry.was) {
            if (const MoveOutcome moved = retried([&] { return moveWithoutReplacing(source, target); });
                moved != MoveOutcome::Moved)
                return rollback(relative, reasonOf(moved, "новый файл не встал на место"));
            anyMoved = true;
            if (!stepDone())
                return { false, 0, "Замена остановлена." };
            continue;
        }
        fs::create_directories(backup.parent_path(), step);
        if (step)
            return rollback(relative, reasonOf(step, "файл занят или защищён"));
        const Replacement replaced = replaceFile(target, source, backup, stepDone);
        switch (replaced.kind) {
        case Replacement::Done:
            anyMoved = true;
            break;
        case Replacement::IncomingNotHeld:
            return rollback(relative, reasonOf(replaced.last, "новый файл не встал на место"));
        case Replacement::NotSetAside:
            return rollback(relative, reasonOf(replaced.last, "файл занят или защищён"));
        case Replacement::NotMovedIn:
            anyMoved = true;
            return rollback(relative, reasonOf(replaced.last, "новый файл не встал на место"));
        case Replacement::Stopped:
            return { false, 0, "Замена остановлена." };
        }
    }
    closeJournal(appDir);
    return { true, static_cast<int>(files.size()), "Файлы новой сборки на месте." };
}

} // namespace kestrun

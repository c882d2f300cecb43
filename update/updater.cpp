#include "update/updater.h"

#include "platform/files.h"
#include "platform/service_addresses.h"
#include "platform/settings.h"
#include "platform/system_paths.h"
#include "platform/text_encoding.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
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

struct MovedFile {
    fs::path relative;
    bool backedUp = false;
};

} // namespace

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

    std::vector<fs::path> files;
    fs::recursive_directory_iterator entries(unpacked, error);
    for (; !error && entries != fs::recursive_directory_iterator(); entries.increment(error)) {
        std::error_code typeError;
        if (entries->is_regular_file(typeError))
            files.push_back(entries->path().lexically_relative(unpacked));
    }
    if (error || files.empty())
        return { false, 0, "Распакованная сборка пуста или не читается. Прежняя версия на месте." };
    std::sort(files.begin(), files.end(), swapOrder);

    std::vector<MovedFile> moved;
    auto rollback = [&](const fs::path& failed, const char* reason) {
        bool complete = true;
        for (auto file = moved.rbegin(); file != moved.rend(); ++file) {
            complete = moveEntry(app / file->relative, unpacked / file->relative) && complete;
            if (file->backedUp)
                complete = moveEntry(retired / file->relative, app / file->relative) && complete;
        }
        const std::string closing = moved.empty() || complete
            ? "Прежняя версия «Кеструна» на месте."
            : "Часть файлов вернуть не удалось. Скачайте архив с " + websiteHost() + " и распакуйте заново.";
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

        bool backedUp = false;
        const fs::file_status existing = fs::symlink_status(target, step);
        if (fs::exists(existing)) {
            if (fs::is_directory(existing))
                return rollback(relative, "на его месте папка");
            fs::create_directories(backup.parent_path(), step);
            if (step || !moveEntry(target, backup))
                return rollback(relative, "файл занят или защищён");
            backedUp = true;
        }
        if (!moveEntry(source, target)) {
            if (backedUp)
                moveEntry(backup, target);
            return rollback(relative, "новый файл не встал на место");
        }
        moved.push_back({ relative, backedUp });
    }
    return { true, static_cast<int>(moved.size()), "Файлы новой сборки на месте." };
}

} // namespace kestrun

#include "platform/files.h"
#include "tests/support/temp_dir.h"
#include "update/held_download.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Tree = std::map<std::string, std::string>;

void writeTree(const std::string& root, const Tree& tree)
{
    for (const auto& [relative, bytes] : tree) {
        const fs::path file = nativePath(root) / nativePath(relative);
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(test::writeFileBytes(pathText(file), bytes)) << relative;
    }
}

TEST(RemoveUnheldDownloads, KeepsWhatASessionHoldsAndRemovesTheRest)
{
    TempDir root;
    const std::string downloads = root.file("Обновление");
    const std::string held = "Kestrun-tools-86.zip";
    writeTree(downloads,
        { { held, "the archive a repair applies" }, { held + ".Xq3vTz", "its download in progress" },
            { "Kestrun-tools-86.zipx", "another name" }, { "Kestrun-tools-86.zi", "a shorter name" },
            { "Kestrun-85-Windows.zip", "an earlier run's" }, { "Kestrun-85-Windows.zip.aB12cD", "cut short" },
            { "Архив/вложенный.zip", "a folder" } });
    // The same name in another folder holds nothing here.
    const HeldDownload elsewhere(joinPath(root.file("Загрузки"), "Kestrun-85-Windows.zip"));
    std::optional<HeldDownload> hold;
    // Another spelling of the same path: a "." step and a doubled separator.
    hold.emplace(joinPath(joinPath(downloads, "."), "/" + held));

    EXPECT_TRUE(removeUnheldDownloads(downloads));
    EXPECT_EQ(test::readTree(downloads),
        (Tree { { held, "the archive a repair applies" }, { held + ".Xq3vTz", "its download in progress" } }));

    // Let go: the next clean-up takes it, and leaves the folder in place.
    hold.reset();
    EXPECT_TRUE(removeUnheldDownloads(downloads));
    EXPECT_TRUE(test::readTree(downloads).empty());
    EXPECT_TRUE(fs::is_directory(nativePath(downloads)));

    EXPECT_TRUE(removeUnheldDownloads(root.file("нет такой папки")));
    EXPECT_FALSE(fs::exists(nativePath(root.file("нет такой папки"))));
    EXPECT_TRUE(removeUnheldDownloads(""));
}

TEST(HeldDownload, AMovedHoldStillHoldsAndAReplacedOneLetsGo)
{
    TempDir downloads;
    writeTree(downloads.path(), { { "a.zip", "a" }, { "b.zip", "b" } });
    HeldDownload first(downloads.file("a.zip"));
    HeldDownload moved(std::move(first));
    HeldDownload replaced(downloads.file("b.zip"));
    replaced = std::move(moved);
    EXPECT_TRUE(removeUnheldDownloads(downloads.path()));
    EXPECT_EQ(test::readTree(downloads.path()), (Tree { { "a.zip", "a" } }));

    // Two holds on one path: the file stays until both are gone.
    HeldDownload second(downloads.file("a.zip"));
    replaced = HeldDownload();
    EXPECT_TRUE(removeUnheldDownloads(downloads.path()));
    EXPECT_EQ(test::readTree(downloads.path()), (Tree { { "a.zip", "a" } }));
}

// A session on one thread and the clean-up on another, as at start-up: each
// download is held before its file is made, and every held file must
// outlive any number of clean-ups, while nothing unheld survives them.
TEST(RemoveUnheldDownloads, NeverTakesAFileHeldWhileItRuns)
{
    TempDir downloads;
    std::atomic<bool> done { false };
    std::thread cleanUp([&] {
        while (!done.load())
            removeUnheldDownloads(downloads.path());
    });

    constexpr int kDownloads = 200;
    std::vector<HeldDownload> holds;
    std::vector<std::string> lost;
    for (int i = 0; i < kDownloads; ++i) {
        const std::string target = downloads.file("Kestrun-" + std::to_string(i) + ".zip");
        // The earlier run's file, unheld until the session takes it.
        test::writeFileBytes(target, "earlier");
        holds.emplace_back(target);
        const bool earlier = fs::exists(nativePath(target));
        const std::string partial = target + ".tmp" + std::to_string(i);
        if (!test::writeFileBytes(partial, "new") || !fs::exists(nativePath(partial)))
            lost.push_back(partial);
        std::this_thread::yield();
        if (earlier && test::readFileBytes(target) != "earlier")
            lost.push_back(target);
        std::error_code error;
        fs::rename(nativePath(partial), nativePath(target), error);
        if (error)
            lost.push_back(partial + " at its commit");
    }
    // Unheld files may come and go; once the clean-up has seen them, they are gone.
    test::writeFileBytes(downloads.file("stray.zip"), "stray");
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (fs::exists(nativePath(downloads.file("stray.zip"))) && std::chrono::steady_clock::now() < bound)
        std::this_thread::yield();
    done.store(true);
    cleanUp.join();

    EXPECT_FALSE(fs::exists(nativePath(downloads.file("stray.zip"))));
    EXPECT_TRUE(lost.empty()) << lost.size() << " lost, the first " << lost.front();
    EXPECT_EQ(test::readTree(downloads.path()).size(), static_cast<std::size_t>(kDownloads));
    holds.clear();
    EXPECT_TRUE(removeUnheldDownloads(downloads.path()));
    EXPECT_TRUE(test::readTree(downloads.path()).empty());
}

} // namespace
} // namespace kestrun

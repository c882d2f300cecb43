/*
 * Tests the inspector's entry-name rules on fixed strings. entryRole sorts names into the two
 * files it looks for, names that only resemble them, and all others. isUnsafeEntryName flags names
 * that would unpack outside the target folder, and unpackedPath gives the path an entry lands on
 * under Windows. Each expectation streams its name, so a failure shows which case broke.
 */
#include "tools/inspector/archive_entry_names.h"

#include <gtest/gtest.h>

namespace kestrun::inspector {
namespace {

TEST(ArchiveEntryNames, FindsTheTwoFilesOnlyWhereTheyBelong)
{
    // Only the exact top-level iTunesMetadata.plist and an Info.plist directly inside
    // Payload/<name>.app count. Nested bundles, other folders and a folder without .app are Other.
    // Near misses in case, separators, dot segments or a trailing slash are Lookalike, as is an
    // .app folder with an empty name.
    const struct {
        const char* name;
        EntryRole role;
    } cases[] = {
        { "iTunesMetadata.plist", EntryRole::StoreMetadata },
        { "Payload/Suno.app/Info.plist", EntryRole::AppInfo },
        { "Payload/Кеструн Demo.app/Info.plist", EntryRole::AppInfo },
        { "Payload/Suno.app/", EntryRole::Other },
        { "Payload/Suno.app/PlugIns/Widget.appex/Info.plist", EntryRole::Other },
        { "Payload/Suno.app/Watch/Suno Watch.app/Info.plist", EntryRole::Other },
        { "Payload/Suno.app/iTunesMetadata.plist", EntryRole::Other },
        { "iTunesArtwork", EntryRole::Other },
        { "Payload/Suno/Info.plist", EntryRole::Other },
        { "Payload/.app/Info.plist", EntryRole::Lookalike },
        { "itunesmetadata.plist", EntryRole::Lookalike },
        { "./iTunesMetadata.plist", EntryRole::Lookalike },
        { "payload/Suno.app/Info.plist", EntryRole::Lookalike },
        { "Payload/Suno.APP/Info.plist", EntryRole::Lookalike },
        { "Payload/Suno.app/info.plist", EntryRole::Lookalike },
        { "Payload//Suno.app/Info.plist", EntryRole::Lookalike },
        { "Payload/./Suno.app/Info.plist", EntryRole::Lookalike },
        { "Payload\\Suno.app\\Info.plist", EntryRole::Lookalike },
        { "Payload/Suno.app/Info.plist/", EntryRole::Lookalike },
    };
    for (const auto& [name, role] : cases)
        EXPECT_EQ(entryRole(name), role) << name;
    // The optional second argument receives the app folder's name when the entry is AppInfo.
    std::string folder;
    EXPECT_EQ(entryRole("Payload/Suno.app/Info.plist", &folder), EntryRole::AppInfo);
    EXPECT_EQ(folder, "Suno.app");
}

TEST(ArchiveEntryNames, SpotsNamesThatLeaveTheFolder)
{
    for (const char* name : { "", "/etc/passwd", "\\Windows\\x", "C:evil", "C:\\evil", "../x", "Payload/../../x",
             "Payload\\..\\x", "a/.." })
        EXPECT_TRUE(isUnsafeEntryName(name)) << name;
    // Built with an explicit length so the embedded NUL stays part of the name instead of ending
    // it.
    EXPECT_TRUE(isUnsafeEntryName(std::string("a\0b", 3)));
    // Dots are a parent step only when they make up a whole segment, and a lone "." is not
    // flagged.
    for (const char* name : { "Payload/Suno.app/Info.plist", "..a/b", "a/..b", "a/b...", "Payload/", "." })
        EXPECT_FALSE(isUnsafeEntryName(name)) << name;
}

TEST(ArchiveEntryNames, NamesTheFileAnEntryUnpacksToOnWindows)
{
    // Backslashes become slashes, ./ segments and doubled slashes collapse, and trailing dots,
    // spaces and slashes are dropped. Only ASCII letters are lowercased, as the Cyrillic case
    // shows.
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        { "Payload/App.app/Info.plist", "payload/app.app/info.plist" },
        { "Payload\\App.app\\Info.plist", "payload/app.app/info.plist" },
        { "./Payload//App.app/./Info.plist", "payload/app.app/info.plist" },
        { "Payload/App.app/Info.plist. . ", "payload/app.app/info.plist" },
        { "Payload/App.app/", "payload/app.app" },
        { "Payload/Кеструн.app/Ёж.png", "payload/Кеструн.app/Ёж.png" },
        { "a..b/c", "a..b/c" },
    };
    for (const auto& [name, path] : cases)
        EXPECT_EQ(unpackedPath(name), path) << name;
}

} // namespace
} // namespace kestrun::inspector

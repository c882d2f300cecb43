#include "tools/inspector/archive_entry_names.h"

#include <gtest/gtest.h>

namespace kestrun::inspector {
namespace {

TEST(ArchiveEntryNames, FindsTheTwoFilesOnlyWhereTheyBelong)
{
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
    std::string folder;
    EXPECT_EQ(entryRole("Payload/Suno.app/Info.plist", &folder), EntryRole::AppInfo);
    EXPECT_EQ(folder, "Suno.app");
}

TEST(ArchiveEntryNames, SpotsNamesThatLeaveTheFolder)
{
    for (const char* name : { "", "/etc/passwd", "\\Windows\\x", "C:evil", "C:\\evil", "../x", "Payload/../../x",
             "Payload\\..\\x", "a/.." })
        EXPECT_TRUE(isUnsafeEntryName(name)) << name;
    EXPECT_TRUE(isUnsafeEntryName(std::string("a\0b", 3)));
    for (const char* name : { "Payload/Suno.app/Info.plist", "..a/b", "a/..b", "a/b...", "Payload/", "." })
        EXPECT_FALSE(isUnsafeEntryName(name)) << name;
}

} // namespace
} // namespace kestrun::inspector

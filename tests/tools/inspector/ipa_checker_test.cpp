// The check's defences, run in-process: a file that changes while it is
// read, damaged and hostile archives, ambiguous property lists.

#include "tests/support/temp_dir.h"
#include "tests/support/thread_time.h"
#include "tests/tools/inspector/binary_list_builder.h"
#include "tests/tools/inspector/ipa_builder.h"
#include "tools/inspector/ipa_checker.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <variant>

namespace kestrun::inspector {
namespace {

using test::IpaRecipe;
using test::threadTime;
using test::ZipEntry;

// A binary property list of one dictionary, keys and values in order, with
// no check for repeated keys (libplist's writer would not repeat them).
using Value = std::variant<std::string, std::int64_t>;
std::string binaryDictionary(const std::vector<std::pair<std::string, Value>>& members)
{
    std::vector<std::string> objects(1);
    const auto stringObject = [](const std::string& text) {
        if (text.size() < 15)
            return static_cast<char>(0x50 | text.size()) + text;
        return std::string { '\x5F', '\x10', static_cast<char>(text.size()) } + text;
    };
    std::string keys;
    std::string values;
    for (const auto& [key, value] : members) {
        keys += static_cast<char>(objects.size());
        objects.push_back(stringObject(key));
    }
    for (const auto& [key, value] : members) {
        values += static_cast<char>(objects.size());
        if (const auto* text = std::get_if<std::string>(&value)) {
            objects.push_back(stringObject(*text));
        } else {
            std::string number = "\x13";
            for (int shift = 56; shift >= 0; shift -= 8)
                number += static_cast<char>((std::get<std::int64_t>(value) >> shift) & 0xFF);
            objects.push_back(number);
        }
    }
    objects[0] = static_cast<char>(0xD0 | members.size()) + keys + values;
    std::string bytes = "bplist00";
    std::string table;
    for (const std::string& object : objects) {
        table += static_cast<char>(bytes.size());
        bytes += object;
    }
    const std::size_t tableOffset = bytes.size();
    bytes += table;
    std::string trailer(32, '\0');
    trailer[6] = trailer[7] = 1;
    trailer[15] = static_cast<char>(objects.size());
    trailer[31] = static_cast<char>(tableOffset);
    return bytes + trailer;
}

class IpaChecker : public ::testing::Test {
protected:
    IpaCheckCommand commandFor(const std::string& bytes, const IpaRecipe& recipe = {})
    {
        EXPECT_FALSE(bytes.empty());
        EXPECT_TRUE(test::writeFileBytes(m_path, bytes));
        IpaCheckCommand command;
        command.ipaPath = m_path;
        command.storeId = recipe.itemId;
        return command;
    }

    std::string code(const std::string& bytes, const IpaRecipe& recipe = {})
    {
        return checkIpa(commandFor(bytes, recipe)).errorCode;
    }

    test::TempDir m_dir;
    std::string m_path = m_dir.file("app.ipa");
};

TEST_F(IpaChecker, NoticesAFileThatChangesWhileItIsRead)
{
    const IpaCheckCommand command = commandFor(test::ipaBytes({}));
    ASSERT_EQ(checkIpa(command).errorCode, "");

    const std::string path = m_path;
    const std::string otherPath = m_dir.file("other.ipa");
    // Each change says whether it took place.
    const std::vector<std::pair<const char*, std::function<bool()>>> changes = {
        { "grows",
            [&] {
                std::ofstream file(path, std::ios::app | std::ios::binary);
                return file && file << "tail" && file.flush();
            } },
        { "rewritten in place",
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
                return file && file << "PK" && file.flush();
            } },
        { "shrinks",
            [&] {
                std::error_code error;
                std::filesystem::resize_file(path, 100, error);
                return !error;
            } },
        { "replaced",
            [&] {
                std::error_code error;
                test::writeFileBytes(otherPath, test::readFileBytes(path));
                std::filesystem::rename(otherPath, path, error);
                return !error;
            } },
        { "removed",
            [&] {
                std::error_code error;
                return std::filesystem::remove(path, error);
            } },
    };
    for (const auto& [what, change] : changes) {
        const IpaCheckCommand fresh = commandFor(test::ipaBytes({}));
        IpaCheckHooks hooks;
        bool changed = false;
        hooks.beforeHashing = [&, change = change] { changed = change(); };
        const std::string errorCode = checkIpa(fresh, hooks).errorCode;
#ifdef _WIN32
        // Windows: the IPA is open shared for reading only, so no one can
        // write, replace or remove it while it is read.
        EXPECT_FALSE(changed) << what;
        EXPECT_EQ(errorCode, "") << what;
#else
        EXPECT_TRUE(changed) << what;
        EXPECT_EQ(errorCode, "changed") << what;
#endif
    }
}

TEST_F(IpaChecker, RefusesDamagedArchives)
{
    // A stored Info.plist whose bytes no longer match the entry's checksum.
    IpaRecipe recipe;
    recipe.binaryInfo = false;
    std::vector<ZipEntry> entries = test::ipaEntries(recipe);
    entries[1].compressed = false;
    const std::string archive = test::zipArchive(entries);
    EXPECT_EQ(code(archive), "");
    EXPECT_EQ(code(test::replacedBytes(archive, "ai.polycam.polycam</string>", "ai.polycam.polycaM</string>")),
        "digest_mismatch");

    // An end record whose counts do not match the directory.
    const std::string endSignature("PK\x05\x06", 4);
    std::string lying = archive;
    const std::size_t end = lying.rfind(endSignature);
    ASSERT_NE(end, std::string::npos);
    lying[end + 8] = lying[end + 10] = '\xFF';
    lying[end + 9] = lying[end + 11] = '\xFF';
    EXPECT_EQ(code(lying), "archive");

    entries = test::ipaEntries({});
    entries[1].encrypted = true;
    EXPECT_EQ(code(test::zipArchive(entries)), "archive");
}

TEST_F(IpaChecker, RefusesArchivesThatPlayWithNames)
{
    const std::string metadata = "iTunesMetadata.plist";
    const std::string info = "Payload/Polycam.app/Info.plist";
    const auto withExtra = [](const std::string& name) {
        std::vector<ZipEntry> entries = test::ipaEntries({});
        entries.push_back({ name, test::infoPlist({}) });
        return test::zipArchive(entries);
    };
    EXPECT_EQ(code(withExtra("Payload/Polycam.app/../../evil")), "archive_names");
    EXPECT_EQ(code(withExtra("/etc/evil")), "archive_names");
    EXPECT_EQ(code(withExtra("Payload\\Polycam.app\\Info.plist")), "archive_names");
    EXPECT_EQ(code(withExtra("payload/Polycam.app/Info.plist")), "archive_names");
    EXPECT_EQ(code(withExtra("./iTunesMetadata.plist")), "archive_names");
    EXPECT_EQ(code(withExtra("Payload/Other.app/Info.plist")), "app_ambiguous");

    // The same name twice: libzip will not write that, so rename in place.
    // libzip's own consistency checks refuse such an archive.
    std::vector<ZipEntry> entries = test::ipaEntries({});
    entries.push_back({ "iTunesMetadata.plisX", test::metadataPlist({}) });
    EXPECT_EQ(code(test::replacedBytes(test::zipArchive(entries), "iTunesMetadata.plisX", metadata)), "archive");
    entries = test::ipaEntries({});
    entries.push_back({ "Payload/Polycam.app/Info.plisX", test::infoPlist({}) });
    const std::string twoInfos = test::zipArchive(entries);
    EXPECT_EQ(code(test::replacedBytes(twoInfos, "Payload/Polycam.app/Info.plisX", info)), "archive");

    // A local header that names another file than the central directory
    // says: an unpacker that streams the local headers would see a second
    // Info.plist the directory hides.
    std::string hidden = twoInfos;
    const std::size_t local = hidden.find("Payload/Polycam.app/Info.plisX");
    ASSERT_LT(local, hidden.rfind("Payload/Polycam.app/Info.plisX"));
    hidden.replace(local, info.size(), info);
    EXPECT_EQ(code(hidden), "archive");

    entries = test::ipaEntries({});
    entries.erase(entries.begin() + 1);
    EXPECT_EQ(code(test::zipArchive(entries)), "app_missing");
}

TEST_F(IpaChecker, RefusesNamesAnUnpackerReadsOtherwise)
{
    // An unpacker that reads names as C strings writes this entry over the
    // app's Info.plist; libzip shows the NUL as a space.
    const std::string info = "Payload/Polycam.app/Info.plist";
    std::vector<ZipEntry> entries = test::ipaEntries({});
    IpaRecipe other;
    other.bundleId = "com.evil.app";
    entries.push_back({ info + "X.txt", test::infoPlist(other) });
    const std::string placeholder = test::zipArchive(entries);
    EXPECT_EQ(code(placeholder), "");
    EXPECT_EQ(
        code(test::replacedBytes(placeholder, info + "X.txt", info + std::string(1, '\0') + ".txt")), "archive_names");
    // The local header alone holds it: the directory's name has a space,
    // which libzip takes for the same name.
    std::string localOnly = test::replacedBytes(placeholder, info + "X.txt", info + " .txt");
    localOnly.replace(localOnly.find(info + " .txt"), info.size() + 5, info + std::string(1, '\0') + ".txt");
    EXPECT_EQ(code(localOnly), "archive_names");

    // Two entries that unpack to one file on Windows.
    for (const std::string& twin : { std::string("Payload/Polycam.app/assets/A.png"),
             std::string("Payload/Polycam.app//Assets/a.png"), std::string("Payload\\Polycam.app\\Assets\\a.png"),
             std::string("./Payload/Polycam.app/Assets/a.png"), std::string("Payload/Polycam.app/Assets/a.png.") }) {
        entries = test::ipaEntries({});
        entries.push_back({ "Payload/Polycam.app/Assets/a.png", "one" });
        entries.push_back({ twin, "two" });
        EXPECT_EQ(code(test::zipArchive(entries)), "archive_names") << twin;
    }
    entries = test::ipaEntries({});
    entries.push_back({ "Payload/Polycam.app/Assets/a.png", "one" });
    entries.push_back({ "Payload/Polycam.app/Assets/b.png", "two" });
    EXPECT_EQ(code(test::zipArchive(entries)), "");
}

TEST_F(IpaChecker, StaysWithinBoundsOnHugeContent)
{
    // An Info.plist that unpacks to 64 MiB from a few hundred kilobytes.
    std::vector<ZipEntry> entries = test::ipaEntries({});
    entries[1].bytes = "<plist><dict>" + std::string(64 * 1024 * 1024, ' ') + "</dict></plist>";
    const std::string bomb = test::zipArchive(entries);
    auto started = threadTime();
    EXPECT_EQ(code(bomb), "archive_limits");
    EXPECT_LT(threadTime() - started, std::chrono::seconds(5));

    // Thousands of entries are read, at a cost that grows with their number
    // and no faster: four times the entries may cost four times as much, not
    // sixteen. A ratio, since Wine on a busy machine spends seconds of the
    // thread's own time on what takes milliseconds on Linux.
    const auto costOf = [this](int count) {
        std::vector<ZipEntry> many = test::ipaEntries({});
        for (int i = 0; i < count; ++i)
            many.push_back({ "Payload/Polycam.app/Assets/" + std::to_string(i) + ".png", std::string(), false });
        const std::string archive = test::zipArchive(many);
        const auto before = threadTime();
        EXPECT_EQ(code(archive), "") << count;
        return threadTime() - before;
    };
    const auto few = costOf(5000);
    const auto four = costOf(20000);
    EXPECT_LT(four, 8 * few + std::chrono::milliseconds(100)) << few.count() << " ns for 5000 entries";
}

TEST_F(IpaChecker, RefusesAmbiguousPropertyLists)
{
    const IpaRecipe recipe;
    const auto withInfo = [&](const std::string& info) {
        std::vector<ZipEntry> entries = test::ipaEntries(recipe);
        entries[1].bytes = info;
        return test::zipArchive(entries);
    };
    const auto withMetadata = [&](const std::string& metadata) {
        std::vector<ZipEntry> entries = test::ipaEntries(recipe);
        entries[0].bytes = metadata;
        return test::zipArchive(entries);
    };
    const std::string header = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
    // In a binary list a key may stand twice, and readers differ on which
    // one counts: refused.
    EXPECT_EQ(code(withInfo(binaryDictionary(
                  { { "CFBundleIdentifier", "ai.polycam.polycam" }, { "CFBundleIdentifier", "com.evil.app" } }))),
        "info_plist");
    EXPECT_EQ(code(withMetadata(binaryDictionary({ { "itemId", std::int64_t { 1532482376 } },
                  { "softwareVersionBundleId", "ai.polycam.polycam" }, { "itemId", std::int64_t { 1 } } }))),
        "metadata_id");
    EXPECT_EQ(code(withInfo(binaryDictionary({ { "CFBundleIdentifier", "ai.polycam.polycam" } }))), "");
    // A NUL inside a key makes libplist abort; such a list is never parsed.
    EXPECT_EQ(code(withInfo(binaryDictionary(
                  { { "CFBundleIdentifier", "ai.polycam.polycam" }, { std::string("Evil\0Key", 8), "x" } }))),
        "info_plist");
    // The XML reader keeps the later of two equal keys, as the device does.
    EXPECT_EQ(code(withInfo(header
                  + "<dict><key>CFBundleIdentifier</key><string>ai.polycam.polycam</string>"
                    "<key>CFBundleIdentifier</key><string>com.evil.app</string></dict></plist>")),
        "metadata_bundle_mismatch");
    EXPECT_EQ(code(withInfo("not a property list")), "info_plist");
    EXPECT_EQ(code(withInfo(header + "<array><string>x</string></array></plist>")), "info_plist");
    EXPECT_EQ(code(withInfo(header + "<dict><key>CFBundleIdentifier</key><string>bad id!</string></dict></plist>")),
        "info_plist");
    EXPECT_EQ(code(withMetadata("garbage")), "metadata_missing");

    // Nesting deep enough to exhaust the parser's stack is refused unparsed.
    std::string deep = header;
    for (int i = 0; i < 200000; ++i)
        deep += "<array>";
    EXPECT_EQ(code(withInfo(deep)), "info_plist");
}

TEST_F(IpaChecker, RefusesPropertyListsThatReferToOneObjectTooOften)
{
    // Info.plist and the metadata with an extra key whose value, built by
    // `shared`, refers to some objects many times.
    using test::BinaryListBuilder;
    using Shared = std::function<BinaryListBuilder::Object(BinaryListBuilder&)>;
    const auto info = [](const Shared& shared) {
        BinaryListBuilder list;
        const auto key = list.string("CFBundleIdentifier");
        const auto value = list.string("ai.polycam.polycam");
        const auto extra = shared(list);
        return list.bytes(list.dictionary({ { key, value }, { list.string("Shared"), extra } }));
    };
    const auto metadata = [](const Shared& shared) {
        BinaryListBuilder list;
        const auto item = list.integer(1532482376);
        const auto bundle = list.string("ai.polycam.polycam");
        const auto extra = shared(list);
        return list.bytes(list.dictionary({ { list.string("itemId"), item },
            { list.string("softwareVersionBundleId"), bundle }, { list.string("Shared"), extra } }));
    };
    const auto ipa = [](const std::string& metadataList, const std::string& infoList) {
        std::vector<ZipEntry> entries = test::ipaEntries({});
        entries[0].bytes = metadataList;
        entries[1].bytes = infoList;
        return test::zipArchive(entries);
    };
    const Shared few = [](BinaryListBuilder& list) { return list.doubling(list.string("x"), 4); };
    const Shared doubling = [](BinaryListBuilder& list) { return list.doubling(list.string("x"), 40); };
    const Shared wide
        = [](BinaryListBuilder& list) { return list.repeated(list.repeated(list.string("x"), 20000), 20000); };

    // Sharing as such is fine: 31 nodes from 5 arrays.
    EXPECT_EQ(code(ipa(metadata(few), info(few))), "");
    const auto started = threadTime();
    for (const Shared& bomb : { doubling, wide }) {
        EXPECT_EQ(code(ipa(metadata(few), info(bomb))), "info_plist");
        EXPECT_EQ(code(ipa(metadata(bomb), info(few))), "metadata_missing");
    }
    EXPECT_LT(threadTime() - started, std::chrono::seconds(5));
}

TEST_F(IpaChecker, ReadsTheStoreIdInTheFormsTheStoreWrites)
{
    const std::string header = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)";
    const std::string bundle = "<key>softwareVersionBundleId</key><string>ai.polycam.polycam</string>";
    const auto metadataWith = [&](const std::string& itemId) {
        std::vector<ZipEntry> entries = test::ipaEntries({});
        entries[0].bytes = header + itemId + bundle + "</dict></plist>";
        return test::zipArchive(entries);
    };
    EXPECT_EQ(code(metadataWith("<key>itemId</key><string>1532482376</string>")), "");
    EXPECT_EQ(code(metadataWith("<key>itemId</key><integer>-1532482376</integer>")), "metadata_id");
    EXPECT_EQ(code(metadataWith("<key>itemId</key><integer>0</integer>")), "metadata_id");
    EXPECT_EQ(code(metadataWith("<key>itemId</key><string>01532482376</string>")), "metadata_id");
    EXPECT_EQ(code(metadataWith("<key>itemId</key><real>1532482376</real>")), "metadata_id");
    EXPECT_EQ(code(metadataWith("")), "metadata_id");

    std::vector<ZipEntry> entries = test::ipaEntries({});
    entries[0].bytes = header + "<key>itemId</key><integer>1532482376</integer></dict></plist>";
    EXPECT_EQ(code(test::zipArchive(entries)), "metadata_missing") << "no bundle identifier to compare";
}

TEST_F(IpaChecker, FindsThePurchasingAccount)
{
    const std::string header = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                               "<key>itemId</key><integer>1532482376</integer>"
                               "<key>softwareVersionBundleId</key><string>ai.polycam.polycam</string>";
    const struct {
        std::string keys;
        std::string account;
    } cases[] = {
        { "<key>apple-id</key><string>one@example.com</string>", "one@example.com" },
        { "<key>appleId</key><string>two@example.com</string>", "two@example.com" },
        { "<key>com.apple.iTunesStore.downloadInfo</key><dict><key>accountInfo</key><dict>"
          "<key>AppleID</key><string>three@example.com</string></dict></dict>",
            "three@example.com" },
        { "<key>apple-id</key><string>not an account</string><key>appleId</key><string>four@example.com</string>",
            "four@example.com" },
        { "<key>apple-id</key><string>not an account</string>", "" },
        { "", "" },
    };
    for (const auto& [keys, account] : cases) {
        std::vector<ZipEntry> entries = test::ipaEntries({});
        entries[0].bytes = header + keys + "</dict></plist>";
        const IpaCheckResult result = checkIpa(commandFor(test::zipArchive(entries)));
        EXPECT_EQ(result.errorCode, "") << keys;
        EXPECT_EQ(result.appleId, account) << keys;
    }
}

} // namespace
} // namespace kestrun::inspector

#include "platform/files.h"
#include "platform/sha256.h"
#include "tests/support/temp_dir.h"
#include "tests/update/program_folders.h"
#include "update/update_journal.h"
#include "update/updater.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using test::ProgramFolders;
using test::SwapStop;
using test::Tree;

// A program folder whose swap stopped after a step, its journal left as written.
struct CutSwap : ProgramFolders {
    explicit CutSwap(int stop)
    {
        SwapStop cut(stop);
        EXPECT_FALSE(swap().ok);
        journal = test::readFileBytes(updateJournalPath(app));
    }

    void writeJournal(const std::string& bytes) const
    {
        ASSERT_TRUE(test::writeFileBytes(updateJournalPath(app), bytes));
    }

    // Everything in the test's folder: the program folder with its update
    // folders, and whatever a recovery may have written beside it.
    Tree everything() const { return test::readTree(root.path()); }
    // The names alone: any move adds or takes one, and they are quick to list.
    std::vector<std::string> names() const
    {
        std::vector<std::string> listed;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(nativePath(root.path())))
            listed.push_back(pathText(entry.path()));
        std::sort(listed.begin(), listed.end());
        return listed;
    }

    std::string journal;
};

// The journal as the build before this one writes it: no seal, a bare end.
std::string unsealed(const std::string& sealed)
{
    const std::size_t seal = sealed.rfind("end ");
    std::string text = sealed.substr(0, seal) + "end\n";
    const std::string header = "kestrun-update-journal 3";
    EXPECT_EQ(text.compare(0, header.size(), header), 0);
    text.replace(header.size() - 1, 1, "2");
    return text;
}

// A journal body sealed as the swap seals it.
std::string sealed(const std::string& body)
{
    return body + "end " + sha256Hex(body) + "\n";
}

void expectNothingMoved(const CutSwap& cut, const Tree& before, const std::string& what)
{
    const InterruptedApply recovery = finishInterruptedApply(cut.app);
    EXPECT_EQ(recovery.outcome, ApplyRecovery::Stuck) << what;
    EXPECT_FALSE(removeUpdateLeftovers(cut.app)) << what;
    EXPECT_EQ(cut.everything(), before) << what;
    EXPECT_FALSE(fs::exists(fs::path("/update-87"))) << what;
}

TEST(UpdateJournal, IsSealedAndRenamedIntoPlaceWhole)
{
    const CutSwap cut(1);
    EXPECT_TRUE(cut.journal.starts_with("kestrun-update-journal 3\nunpacked .update-87\nretired .retired-86\n"))
        << cut.journal;
    const std::size_t seal = cut.journal.rfind("end ");
    ASSERT_NE(seal, std::string::npos);
    EXPECT_EQ(cut.journal.substr(seal), "end " + sha256Hex(cut.journal.substr(0, seal)) + "\n");
    EXPECT_FALSE(fileExists(unfinishedUpdateJournalPath(cut.app)));

    UpdateJournal read;
    ASSERT_EQ(readUpdateJournal(cut.app, &read), JournalState::Read);
    EXPECT_EQ(read.unpacked, nativePath(cut.unpacked));
    EXPECT_EQ(read.retired, nativePath(cut.retired));
    EXPECT_EQ(read.entries.size(), 5u);
}

// One bit of a written journal flipped, anywhere, at a cut early, midway and
// with the new program moved in (each byte in one of them, in turn): the
// journal no longer proves itself, and nothing moves, nothing is cleaned,
// nothing is written outside the folder.
TEST(UpdateJournal, WithOneBitFlippedAnywhereMovesNothing)
{
    const int steps = test::swapSteps();
    const std::vector<int> stops { 2, steps / 2, steps };
    std::vector<std::unique_ptr<CutSwap>> cuts;
    std::vector<Tree> before;
    std::vector<std::vector<std::string>> names;
    for (const int stop : stops) {
        cuts.push_back(std::make_unique<CutSwap>(stop));
        before.push_back(cuts.back()->everything());
        names.push_back(cuts.back()->names());
    }
    const std::string& journal = cuts.front()->journal;
    for (std::size_t at = 0; at < journal.size(); ++at) {
        const std::size_t world = at % cuts.size();
        const CutSwap& cut = *cuts[world];
        ASSERT_EQ(cut.journal, journal) << "written before the first move, the same in every world";
        std::string damaged = journal;
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << (at * 5 % 8)));
        cut.writeJournal(damaged);
        const InterruptedApply recovery = finishInterruptedApply(cut.app);
        const std::string where = "step " + std::to_string(stops[world]) + ", byte " + std::to_string(at) + ": ";
        ASSERT_EQ(recovery.outcome, ApplyRecovery::Stuck) << where << damaged;
        ASSERT_EQ(test::readFileBytes(updateJournalPath(cut.app)), damaged) << "kept for a later look";
        ASSERT_EQ(cut.names(), names[world]) << where << damaged;
        // Cut short: a sealed journal only ever stands here whole.
        if (at % 7 == 0) {
            cut.writeJournal(journal.substr(0, at));
            ASSERT_EQ(finishInterruptedApply(cut.app).outcome, ApplyRecovery::Stuck) << where << "cut there";
            ASSERT_EQ(cut.names(), names[world]) << where << "cut there";
        }
    }
    for (std::size_t world = 0; world < cuts.size(); ++world) {
        cuts[world]->writeJournal(journal);
        EXPECT_EQ(cuts[world]->everything(), before[world]) << "step " << stops[world];
    }
    EXPECT_FALSE(fs::exists(fs::path("/update-87")));
}

// The build before this one writes its journal without a seal while it
// installs this one: a start of this build still finishes that swap.
TEST(UpdateJournal, OfTheUnsealedFormIsReadAsItsBuildWroteIt)
{
    const int steps = test::swapSteps();
    for (int stop = 1; stop <= steps; ++stop) {
        SCOPED_TRACE("stopped after step " + std::to_string(stop));
        CutSwap cut(stop);
        cut.writeJournal(unsealed(cut.journal));
        const InterruptedApply recovery = finishInterruptedApply(cut.app);
        if (stop < steps) {
            EXPECT_EQ(recovery.outcome, ApplyRecovery::Restored);
            EXPECT_EQ(cut.programFiles(), cut.oldBuild);
            EXPECT_EQ(test::readTree(cut.unpacked), cut.newBuild);
        } else {
            EXPECT_EQ(recovery.outcome, ApplyRecovery::Completed);
            EXPECT_EQ(cut.programFiles(), cut.newProgram());
        }
        EXPECT_FALSE(fileExists(updateJournalPath(cut.app)));
    }
}

// Every path a journal holds stays inside the program folder and names the
// staging and retired folders a swap uses, sealed or not: anything else is
// damage, and nothing moves.
TEST(UpdateJournal, WithAPathOutsideItsFoldersMovesNothing)
{
    struct Case {
        const char* name;
        std::string from;
        std::string to;
    };
    const Case cases[] = {
        { "staging from the root", "unpacked .update-87\n", "unpacked /update-87\n" },
        { "staging without its dot", "unpacked .update-87\n", "unpacked update-87\n" },
        { "staging of no build", "unpacked .update-87\n", "unpacked .update-8x\n" },
        { "staging two folders down", "unpacked .update-87\n", "unpacked .update-87/Kestrun/x\n" },
        { "staging climbing out", "unpacked .update-87\n", "unpacked .update-87/..\n" },
        { "staging on a drive", "unpacked .update-87\n", "unpacked C:.update-87\n" },
        { "staging on a share", "unpacked .update-87\n", "unpacked \\\\host\\share\\.update-87\n" },
        { "retired in a subfolder", "retired .retired-86\n", "retired .retired-86/x\n" },
        { "retired outside", "retired .retired-86\n", "retired ../.retired-86\n" },
        { "retired in the staging folder", "retired .retired-86\n", "retired .update-86\n" },
        { "a file climbing out", "Tools/ios\n", "Tools/../../ios\n" },
        { "a file from the root", " Tools/ios\n", " /Tools/ios\n" },
        { "a file with an empty part", "Tools/ios\n", "Tools//ios\n" },
        { "a file with a dot part", "Tools/ios\n", "Tools/./ios\n" },
        { "a file on a drive", " Tools/ios\n", " C:Tools/ios\n" },
        { "a file's stream", "Tools/ios\n", "Tools/ios:x\n" },
        { "the staging folder twice", "retired .retired-86\n", "unpacked .update-88\nretired .retired-86\n" },
        { "an unknown line", "retired .retired-86\n", "retired .retired-86\nmove everything\n" },
    };
    const int steps = test::swapSteps();
    for (const bool seal : { true, false }) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.name) + (seal ? ", sealed" : ", unsealed");
            CutSwap cut(steps / 2);
            const std::string body = cut.journal.substr(0, cut.journal.rfind("end "));
            // A journal names files with the system's own separator.
            const std::string from = pathText(nativePath(c.from).make_preferred());
            const std::size_t at = body.find(from);
            ASSERT_NE(at, std::string::npos) << what;
            std::string hostile = body;
            hostile.replace(at, from.size(), c.to);
            cut.writeJournal(seal ? sealed(hostile) : unsealed(sealed(hostile)));
            const Tree before = cut.everything();
            UpdateJournal read;
            EXPECT_EQ(readUpdateJournal(cut.app, &read), JournalState::Damaged) << what;
            expectNothingMoved(cut, before, what);
        }
    }
}

// The same file twice is a line doubled or two lines merged into one.
TEST(UpdateJournal, NamingAFileTwiceMovesNothing)
{
    CutSwap cut(test::swapSteps() / 2);
    const std::string body = cut.journal.substr(0, cut.journal.rfind("end "));
    const std::size_t line = body.find("file ");
    const std::string first = body.substr(line, body.find('\n', line) + 1 - line);
    cut.writeJournal(sealed(body + first));
    const Tree before = cut.everything();
    expectNothingMoved(cut, before, "a doubled line");
}

// A write cut before its rename left only the unfinished copy: nothing had
// moved yet, so the start removes it and touches nothing else.
TEST(UpdateJournal, CutBeforeItsRenameLeavesNothingToFinish)
{
    CutSwap cut(1);
    ASSERT_TRUE(test::writeFileBytes(unfinishedUpdateJournalPath(cut.app), cut.journal.substr(0, 40)));
    ASSERT_TRUE(removeFile(updateJournalPath(cut.app)));
    EXPECT_EQ(finishInterruptedApply(cut.app).outcome, ApplyRecovery::None);
    EXPECT_FALSE(fileExists(unfinishedUpdateJournalPath(cut.app)));
    EXPECT_EQ(cut.programFiles(), cut.oldBuild);
    EXPECT_EQ(test::readTree(cut.unpacked), cut.newBuild);
}

TEST(UpdateJournal, NamesOnlyTheProgramFoldersOwnUpdateFolders)
{
    test::TempDir root;
    const std::string app = root.file("Кеструн");
    const fs::path folder = nativePath(app);
    struct Case {
        fs::path unpacked;
        fs::path retired;
        bool named;
    };
    const Case cases[] = {
        { folder / ".update-87", folder / ".retired-86", true },
        { folder / ".update-87" / "Кеструн 0.3.0", folder / ".retired-86", true },
        { folder / ".update--3", folder / ".retired-86", true },
        { folder / ".update-87" / "a" / "b", folder / ".retired-86", false },
        { nativePath(root.file("elsewhere")) / ".update-87", folder / ".retired-86", false },
        { folder / ".update-87", folder / "retired", false },
        { folder / "Tools" / ".update-87", folder / ".retired-86", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(journalCanName(app, c.unpacked, c.retired), c.named) << pathText(c.unpacked);
}

} // namespace
} // namespace kestrun

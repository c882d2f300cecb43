#pragma once

#include "app/install_preflight_context.h"
#include "install/install_view.h"
#include "install/install_worker.h"
#include "install/stage_mark.h"
#include "install/stage_row.h"
#include "platform/tool_locator.h"
#include "prepare/ipa_preparation_session.h"
#include "tests/app/apple_account_view_test_access.h"
#include "tests/app/fake_go_ios.h"
#include "tests/app/install_by_id_fixture.h"
#include "tests/tools/inspector/ipa_builder.h"
#include "ui/application_style.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrun::test {

// What one run of the install road showed: its message boxes, one
// "icon\ttitle\ttext" line each, in order.
struct RoadBoxes {
    std::vector<std::string> lines;

    std::size_t count() const { return lines.size(); }
    bool has(const std::string& icon, const std::string& title) const
    {
        for (const std::string& line : lines) {
            if (line.rfind(icon + "\t" + title + "\t", 0) == 0)
                return true;
        }
        return false;
    }
    // The text of the first box with this title; empty when none.
    std::string text(const std::string& title) const
    {
        for (const std::string& line : lines) {
            const std::size_t tab = line.find('\t');
            if (tab != std::string::npos && line.compare(tab + 1, title.size() + 1, title + "\t") == 0)
                return line.substr(tab + title.size() + 2);
        }
        return {};
    }
};

inline void PrintTo(const RoadBoxes& boxes, std::ostream* out)
{
    for (const std::string& line : boxes.lines)
        *out << "\n  " << line;
}

// A window that is ready to install, with the real IPA inspector: the fake
// ipatool downloads an IPA the test builds, the fake go-ios lists and
// installs, message boxes are printed and answered "Установить" unless a
// test says otherwise.
class InstallRoadTest : public InstallByIdTest {
protected:
    InstallRoadTest()
        : m_printBoxes("KESTRUN_PRINT_MESSAGE_BOXES", "1")
        , m_answer("KESTRUN_MESSAGE_BOX_ANSWER", "Установить")
    {
        using namespace std::chrono_literals;
        ui::detail::setInstallWorkerTimingsForTesting({ 30s, 60s, 5ms });
        m_recipe.itemId = kPolycamStoreId;
        m_recipe.appleId = kSignedInAppleId.toStdString();
    }
    ~InstallRoadTest() override { ui::detail::setInstallWorkerTimingsForTesting({}); }

    void installTools() override
    {
        m_tools.install("ipatool");
        m_tools.install("ios");
        const std::filesystem::path inspector
            = std::filesystem::path(m_tools.directory()) / executableName("kestrun-ipa-inspect");
        std::filesystem::copy_file(KESTRUN_INSPECTOR_PATH, inspector);
        // Windows loads its DLLs from its own folder: they go with it, as in
        // the package's Tools folder. Without them it cannot start at all.
        const std::filesystem::path built = std::filesystem::path(KESTRUN_INSPECTOR_PATH).parent_path();
        for (const auto& entry : std::filesystem::directory_iterator(built)) {
            if (entry.is_regular_file() && entry.path().extension() == ".dll")
                std::filesystem::copy_file(entry.path(), inspector.parent_path() / entry.path().filename());
        }
    }

    void SetUp() override
    {
        // The program's own look, for the pictures.
        if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
            ui::applyKestrunStyle(*application, false);
        InstallByIdTest::SetUp();
        // The chips count the rows the fixture put in.
        access().fillCatalogTable(access().shownCatalog());
        access().updateApplying() = false;
        access().keychainPassphrase() = "pass-phrase-42";
        m_rows = access().shownCatalog();
        m_ipatool = access().ipatoolPath();
        m_goIos = access().goIosPath();
        m_inspector = access().inspectorPath();
        m_catalogGeneration = access().catalogGeneration();
    }

    // A window ready to install, as the fixture made it.
    void resetToReady()
    {
        access().signedIn() = true;
        access().account() = kSignedInAppleId;
        ui::AppleAccountViewTestAccess::setBusy(*access().appleAccountView(), false);
        access().updateApplying() = false;
        access().installRunning() = false;
        access().deviceRefreshRunning() = false;
        access().installCheckOrPreparationRunning() = false;
        access().catalogLoading() = false;
        access().catalogLoaded() = true;
        access().catalogError().clear();
        access().catalogGeneration() = m_catalogGeneration;
        access().ipatoolPathSlot() = m_ipatool;
        access().goIosPathSlot() = m_goIos;
        access().inspectorPathSlot() = m_inspector;
        if (access().appleTvCatalog()) {
            access().appleTvCatalog() = false;
            access().fillCatalogTable(m_rows);
        }
        access().shownCatalog() = m_rows;
        selectDevice("iPhone", "iPhone15,2", "17.4");
        access().pages()->setCurrentWidget(access().dashboard());
    }

    // Builds the recipe's IPA where the fake ipatool copies it from.
    std::string sourceIpa()
    {
        const std::string path = m_sources.file("source.ipa");
        EXPECT_TRUE(writeFileBytes(path, ipaBytes(m_recipe)));
        return path;
    }

    // ipatool's download writes the recipe's IPA and says so.
    std::string downloads()
    {
        return downloadSection("ipatool download");
    }
    std::string downloadSection(const std::string& header)
    {
        return "[" + header + "]\ncopy " + sourceIpa()
            + " ${after --output}\nout {\"level\":\"info\",\"success\":true,\"output\":\"${after --output}\"}\\n\n";
    }

    // The calls of one tool logged so far.
    std::vector<FakeCall> callsOf(const std::string& tool) const
    {
        std::vector<FakeCall> found;
        for (const FakeCall& call : m_tools.calls()) {
            if (call.tool == tool)
                found.push_back(call);
        }
        return found;
    }
    std::vector<FakeCall> goIosCalls(const std::string& command) const
    {
        std::vector<FakeCall> found;
        for (const FakeCall& call : callsOf("ios")) {
            if (!call.arguments.empty() && call.arguments[0] == command)
                found.push_back(call);
        }
        return found;
    }

    // go-ios as a device that lists `before` until the install has been
    // carried out and `after` from then on. The device is read `reads`
    // times before the install: each preflight and the worker's own
    // snapshot.
    std::string deviceInstalls(
        const std::vector<std::string>& before, const std::vector<std::string>& after, int reads = 3)
    {
        const std::size_t earlier = callsOf("ios").size();
        return goIosAppsSection("ios apps calls=1-" + std::to_string(earlier + std::size_t(reads)), before)
            + "[ios install]\nout {\"level\":\"info\",\"msg\":\"installed\"}\\n\n"
            + goIosAppsSection("ios apps", after);
    }

    // Runs what starts the road and waits until it is over; the boxes it
    // showed on the way.
    RoadBoxes runRoad(const std::function<void()>& start, int timeoutMs = 60000)
    {
        return runUntil(
            start, [this] { return roadIdle(); }, timeoutMs);
    }
    // The same for an install-all queue, which leaves the road idle between
    // its items.
    RoadBoxes runQueue(const std::function<void()>& start, int timeoutMs = 60000)
    {
        return runUntil(
            start, [this] { return !access().cloudQueueActive() && roadIdle(); }, timeoutMs);
    }
    RoadBoxes runUntil(const std::function<void()>& start, const std::function<bool()>& over, int timeoutMs)
    {
        testing::internal::CaptureStderr();
        start();
        const bool ended = waitFor(over, timeoutMs, [this] { return windowWork(access()); });
        // Anything late would show now.
        QTest::qWait(30);
        const RoadBoxes boxes = parseBoxes(testing::internal::GetCapturedStderr());
        EXPECT_TRUE(ended) << "the road is still under way";
        return boxes;
    }
    bool roadIdle()
    {
        return !access().installCheckOrPreparationRunning() && !access().preparationSession()
            && !access().installRunning() && !access().installThread();
    }
    static RoadBoxes parseBoxes(const std::string& printed)
    {
        RoadBoxes boxes;
        std::size_t start = 0;
        while (start < printed.size()) {
            std::size_t end = printed.find('\n', start);
            if (end == std::string::npos)
                end = printed.size();
            const std::string line = printed.substr(start, end - start);
            for (const char* icon : { "information\t", "warning\t", "critical\t", "question\t", "none\t" }) {
                if (line.rfind(icon, 0) == 0)
                    boxes.lines.push_back(line);
            }
            start = end + 1;
        }
        return boxes;
    }

    // Picks a row of the catalogue table and presses "Установить выбранное".
    void pressInstall(int row)
    {
        access().catalogTable()->setCurrentCell(row, 0);
        ASSERT_TRUE(access().installSelectedButton()->isEnabled())
            << access().installSelectedButton()->toolTip().toStdString();
        QTest::mouseClick(access().installSelectedButton(), Qt::LeftButton);
    }

    // The request the window would make of row now, before preparation.
    std::shared_ptr<InstallPreflightContext> requestFor(int row)
    {
        auto context = std::make_shared<InstallPreflightContext>();
        context->row = row;
        context->app = access().shownCatalog().at(std::size_t(row));
        context->catalogueBundleId = context->app.bundleId;
        context->inspectorPath = access().inspectorPath();
        context->ipatoolPath = access().ipatoolPath();
        context->goIosPath = access().goIosPath();
        context->udid = access().selectedDeviceId();
        context->catalogueGeneration = access().catalogGeneration();
        context->platform = access().targetIsAppleTv() ? 1 : 0;
        context->externalVersionId = context->platform == 1 ? context->app.tvExternalVersionId : std::string();
        context->deviceOsVersion = access().deviceInfo().osVersion;
        context->catalogueApplyCount = access().catalogApplyCount();
        return context;
    }

    // Labels of the install page, as the user reads them.
    bool installPageShows(const QString& text) { return showsTextContaining(access().installView(), text); }
    // What each stage mark of the install page shows, in stage order.
    std::vector<StageState> stageStates()
    {
        std::vector<StageState> states;
        for (const ui::StageRow* row : access().installView()->stageRows())
            states.push_back(row->mark()->state());
        return states;
    }
    QPushButton* cancelButton()
    {
        return access().installView()->findChild<QPushButton*>(QStringLiteral("installCancel"));
    }

    // The preparation's progress dialog while it is open.
    QProgressDialog* progressDialog()
    {
        return m_window->findChild<QProgressDialog*>();
    }

    // Folders that preparations made for their IPAs and left behind.
    std::vector<std::string> preparationFolders() const
    {
        std::vector<std::string> folders;
        for (const auto& entry : std::filesystem::directory_iterator(m_folders.temporary())) {
            if (entry.path().filename().string().rfind("Kestrun-prepare-", 0) == 0)
                folders.push_back(entry.path().filename().string());
        }
        return folders;
    }

    ScopedEnv m_printBoxes;
    ScopedEnv m_answer;
    IpaRecipe m_recipe;
    TempDir m_sources;
    // The window as SetUp left it ready.
    std::vector<RecommendedApp> m_rows;
    std::string m_ipatool;
    std::string m_goIos;
    std::string m_inspector;
    std::uint64_t m_catalogGeneration = 0;
};

} // namespace kestrun::test

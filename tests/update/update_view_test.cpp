#include "platform/files.h"
#include "platform/settings.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/update/update_test_support.h"
#include "ui/application_style.h"
#include "ui/theme.h"
#include "update/update_session.h"
#include "update/update_view.h"
#include "update/updater.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace kestrun::ui {
namespace {

using test::LoopbackConnection;
using test::PayloadFields;

// The path on the fake server where every test serves the archive; serveRelease and the streaming
// routes both answer on it, and the tests count downloads by it.
const std::string kArchivePath = "/releases/Kestrun-87-Windows.zip";
// The limit of a wait only bounds a hang: loopback transfers of megabytes
// are slow on a busy machine.
constexpr int kWaitMs = 60000;

// Matches either the object name or the visible text, so a button is found by whichever is stable;
// nullptr when nothing matches.
QPushButton* button(QWidget* view, const QString& nameOrText)
{
    for (QPushButton* candidate : view->findChildren<QPushButton*>()) {
        if (candidate->objectName() == nameOrText || candidate->text() == nameOrText)
            return candidate;
    }
    return nullptr;
}

// isVisibleTo skips labels that are hidden themselves or sit in a hidden parent, so a state's
// stale labels do not count. A prefix match lets tests check a text whose tail varies.
QLabel* label(QWidget* view, const QString& prefix)
{
    for (QLabel* candidate : view->findChildren<QLabel*>()) {
        if (candidate->isVisibleTo(view) && candidate->text().startsWith(prefix))
            return candidate;
    }
    return nullptr;
}

bool shows(QWidget* view, const QString& prefix)
{
    return label(view, prefix) != nullptr;
}

// Gathers the visible, non-empty labels of the notes frame, in findChildren order, leaving out the
// frame's heading; the tests compare this list with the signed release notes.
QStringList noteTexts(QWidget* view)
{
    QStringList notes;
    // The frame is found by object name and used without a null check, so the view must create it
    // even before any check.
    auto* frame = view->findChild<QWidget*>(QStringLiteral("updateNotes"));
    for (QLabel* candidate : frame->findChildren<QLabel*>()) {
        if (candidate->isVisibleTo(frame) && !candidate->text().isEmpty()
            && candidate->text() != QStringLiteral("Что нового"))
            notes << candidate->text();
    }
    return notes;
}

// Members are built in declaration order: isolated folders, the OS-version override, the signer,
// the server, then the environment variable that needs the server's port. The constructor body
// runs after all of them.
class UpdateViewTest : public ::testing::Test {
public:
    // m_service reads m_server.baseUrl() here, which works only because m_server is declared
    // before m_service.
    UpdateViewTest()
        : m_service("KESTRUN_SERVICE_URL", m_server.baseUrl())
    {
        // Makes the updater accept envelopes signed by this test's key. The destructor resets it
        // to an empty key, so no later test inherits this one.
        detail::setTrustedUpdateKeyForTests(m_signer.publicKeyBase64());
        serveRelease(m_archive);
    }
    ~UpdateViewTest() override
    {
        // Lets any route still holding a download connection open stop its wait, so the server's
        // connection can end before the server is destroyed.
        m_released->store(true);
        detail::setTrustedUpdateKeyForTests({});
    }

    // Calling this again replaces both answers, since routes are kept one per path. The default
    // notes hold two entries, which the offer test reads back in order.
    void serveRelease(const std::string& archive, long long build = 87,
        const std::string& notes = "[\"Быстрее проверка IPA\",\"Новый экран обновления\"]")
    {
        m_server.serve(test::kManifestPath, 200,
            m_signer.envelope(PayloadFields(build, archive).set("release_notes", notes).text()).toStdString());
        m_server.serve(kArchivePath, 200, archive);
    }

    std::unique_ptr<UpdateView> makeView()
    {
        // The view takes itself to be version 0.2.0, build 86, one build behind the default
        // release of 87.
        auto view = std::make_unique<UpdateView>(QStringLiteral("0.2.0"), 86);
        view->resize(860, 900);
        return view;
    }

    // Returns false if the session is still busy after kWaitMs, and returns early as soon as it
    // goes idle.
    static bool waitIdle(UpdateView& view)
    {
        return QTest::qWaitFor([&] { return !view.session().isBusy(); }, kWaitMs);
    }

    void checkAndWait(UpdateView& view)
    {
        // Asserting busy straight after checkNow proves the check really started, so the following
        // wait cannot pass merely because nothing ran.
        view.checkNow();
        ASSERT_TRUE(view.session().isBusy());
        ASSERT_TRUE(waitIdle(view));
    }

    test::IsolatedFolders m_folders;
    test::WineStandsInForWindows10 m_windows;
    test::ManifestSigner m_signer;
    test::UpdateServer m_server;
    test::ScopedEnv m_service;
    // Its 4096 bytes are 4096 / 1048576 ≈ 0.004 MB, which the size label rounds to 0,0 МБ.
    std::string m_archive = std::string(4096, 'z');
    // Routes capture their own copy of this pointer. Storing true ends their wait loop, and the
    // picture test can swap in a fresh flag without reopening routes it already released.
    std::shared_ptr<std::atomic<bool>> m_released = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(UpdateViewTest, BeforeACheckThePageOffersTheCheck)
{
    // Before any check the page shows only the installed version and the check button; the
    // download button, manual ZIP, progress bar and saved-archive panel all stay hidden.
    auto view = makeView();
    EXPECT_TRUE(shows(view.get(), QStringLiteral("Обновление «Кеструна»")));
    EXPECT_TRUE(shows(view.get(), QStringLiteral("У вас версия 0.2.0 (86)")));
    EXPECT_TRUE(shows(view.get(), QStringLiteral("Проверьте, доступна ли новая версия для Windows.")));
    EXPECT_FALSE(shows(view.get(), QStringLiteral("✓ Подпись")));
    EXPECT_TRUE(button(view.get(), QStringLiteral("updateCheck"))->isVisibleTo(view.get()));
    EXPECT_FALSE(button(view.get(), QStringLiteral("updateDownload"))->isVisibleTo(view.get()));
    EXPECT_FALSE(button(view.get(), QStringLiteral("Скачать ZIP вручную"))->isVisibleTo(view.get()));
    EXPECT_FALSE(view->findChild<QProgressBar*>(QStringLiteral("updateProgress"))->isVisibleTo(view.get()));
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("updateSaved"))->isVisibleTo(view.get()));

    // A view made with build 0 must still render its version line.
    auto versionless = std::make_unique<UpdateView>(QStringLiteral("0.2.0"), 0);
    EXPECT_TRUE(shows(versionless.get(), QStringLiteral("У вас версия 0.2.0")));
}

TEST_F(UpdateViewTest, ABlockedPageStartsNothing)
{
    auto view = makeView();
    // While blocked, the check button is disabled and checkNow must send no request to the server.
    view->setInteractionBlocked(true);
    QPushButton* check = button(view.get(), QStringLiteral("updateCheck"));
    EXPECT_FALSE(check->isEnabled());
    view->checkNow();
    EXPECT_FALSE(view->session().isBusy());
    EXPECT_EQ(m_server.requests().size(), 0u);

    view->setInteractionBlocked(false);
    EXPECT_TRUE(check->isEnabled());
    // A click on the unblocked page starts a check at once. The button is relabelled and disabled,
    // cancel appears, and close is disabled until the session ends.
    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_TRUE(view->session().isBusy());
    EXPECT_EQ(check->text(), QStringLiteral("Проверяю…"));
    EXPECT_FALSE(check->isEnabled());
    EXPECT_TRUE(button(view.get(), QStringLiteral("Отменить загрузку"))->isVisibleTo(view.get()));
    EXPECT_FALSE(button(view.get(), QStringLiteral("Закрыть"))->isEnabled());
    // Lets the check finish before the view and the server are destroyed.
    ASSERT_TRUE(waitIdle(*view));
}

TEST_F(UpdateViewTest, AnOfferShowsTheSignedNotesAndIsAnnouncedOncePerCheck)
{
    auto view = makeView();
    // updateAvailable carries the version text and the build. The spy counts announcements, so
    // repeats can be told apart from refreshes.
    QSignalSpy announced(view.get(), &UpdateView::updateAvailable);
    checkAndWait(*view);

    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.at(0).at(0).toString(), QStringLiteral("0.3.0"));
    EXPECT_EQ(announced.at(0).at(1).toLongLong(), 87);
    EXPECT_TRUE(shows(view.get(), QStringLiteral("Доступно обновление")));
    EXPECT_TRUE(shows(view.get(), QStringLiteral("Версия 0.3.0 (87) · у вас 0.2.0 (86)")));
    // The archive size is 4096 bytes, shown with a comma decimal as 0,0 МБ; the signature line is
    // present only after a verified check.
    EXPECT_TRUE(shows(view.get(), QStringLiteral("✓ Подпись описания проверена   ·   Архив 0,0 МБ")));
    EXPECT_TRUE(shows(view.get(), QStringLiteral("Есть новая версия 0.3.0.")));
    EXPECT_EQ(noteTexts(view.get()),
        (QStringList { QStringLiteral("Быстрее проверка IPA"), QStringLiteral("Новый экран обновления") }));
    QPushButton* update = button(view.get(), QStringLiteral("updateDownload"));
    EXPECT_TRUE(update->isVisibleTo(view.get()));
    EXPECT_TRUE(update->isEnabled());
    EXPECT_EQ(update->text(), QStringLiteral("Обновить и перезапустить"));
    EXPECT_TRUE(button(view.get(), QStringLiteral("Скачать ZIP вручную"))->isVisibleTo(view.get()));
    EXPECT_FALSE(button(view.get(), QStringLiteral("updateCheck"))->isVisibleTo(view.get()));

    // Refreshes say nothing new, and the same notes keep their rows.
    QLabel* firstNote = label(view.get(), QStringLiteral("Быстрее проверка IPA"));
    // Toggling the block refreshes the page. The refresh must neither emit updateAvailable again
    // nor rebuild the note labels, and the pointer comparison below checks the second.
    view->setInteractionBlocked(true);
    view->setInteractionBlocked(false);
    // Runs queued events, so a deferred emission or rebuild would take effect before the counts
    // are read.
    QTest::qWait(0);
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(label(view.get(), QStringLiteral("Быстрее проверка IPA")), firstNote);

    // A new check from the page announces again; other notes replace the rows.
    serveRelease(m_archive, 87, "[\"Только это\"]");
    // The same build with other notes: an explicit check announces again even though the offer is
    // unchanged, and the single new note replaces both old rows.
    view->checkNow();
    ASSERT_TRUE(waitIdle(*view));
    EXPECT_EQ(announced.count(), 2);
    // Processes events first, so any row replacement the view queues is finished before the notes
    // are read.
    QTest::qWait(0);
    EXPECT_EQ(noteTexts(view.get()), QStringList { QStringLiteral("Только это") });
}

TEST_F(UpdateViewTest, TheCurrentBuildStillShowsItsSignedNotes)
{
    // A release equal to the installed build 86 still shows its signed notes. The page reports the
    // latest version and offers only another check.
    serveRelease(m_archive, 86);
    auto view = makeView();
    checkAndWait(*view);
    EXPECT_TRUE(shows(view.get(), QStringLiteral("Обновление «Кеструна»")));
    EXPECT_TRUE(shows(view.get(), QStringLiteral("Версия 0.3.0 (86) · у вас 0.2.0 (86)")));
    EXPECT_TRUE(shows(view.get(), QStringLiteral("Стоит последняя версия.")));
    EXPECT_EQ(noteTexts(view.get()).size(), 2);
    EXPECT_TRUE(button(view.get(), QStringLiteral("updateCheck"))->isVisibleTo(view.get()));
    EXPECT_FALSE(button(view.get(), QStringLiteral("updateDownload"))->isVisibleTo(view.get()));
}

TEST_F(UpdateViewTest, UpdatingAppliesTheVerifiedArchiveAndRetriesWithoutDownloadingAgain)
{
    auto view = makeView();
    checkAndWait(*view);
    // The spies are made after the check, so they record only what the update itself emits.
    QSignalSpy applies(view.get(), &UpdateView::applyRequested);
    QSignalSpy busy(view.get(), &UpdateView::busyChanged);

    QTest::mouseClick(button(view.get(), QStringLiteral("updateDownload")), Qt::LeftButton);
    // Download, verification and saving run asynchronously; the test waits for the apply request
    // rather than for an idle session.
    ASSERT_TRUE(QTest::qWaitFor([&] { return applies.count() == 1; }, kWaitMs));
    // The expected target is the archive's file name inside the update folder, in native
    // separators, because the signal's text is compared as it stands.
    const QString expected = QDir::toNativeSeparators(
        QDir(QString::fromStdString(updateDirectory())).filePath(QStringLiteral("Kestrun-87-Windows.zip")));
    EXPECT_EQ(applies.at(0).at(0).toString(), expected);
    EXPECT_EQ(applies.at(0).at(1).toLongLong(), 87);
    EXPECT_EQ(test::readFileBytes(expected.toStdString()), m_archive);
    EXPECT_TRUE(view->isApplying());
    EXPECT_TRUE(shows(view.get(), QStringLiteral("Архив проверен. Распаковываю и заменяю файлы…")));
    QPushButton* update = button(view.get(), QStringLiteral("updateDownload"));
    EXPECT_EQ(update->text(), QStringLiteral("Обновляю…"));
    EXPECT_FALSE(update->isEnabled());
    EXPECT_FALSE(button(view.get(), QStringLiteral("Закрыть"))->isEnabled());
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("updateSaved"))->isVisibleTo(view.get()))
        << "an archive applied automatically is no saved archive";
    // At least one busyChanged(true) came during the download or apply. The failure below is
    // checked against the last emission.
    EXPECT_TRUE(
        std::any_of(busy.begin(), busy.end(), [](const QList<QVariant>& signal) { return signal.at(0).toBool(); }));

    // The window reports a failure: the same archive may be put in place again.
    view->showApplyFailure(QStringLiteral("Не удалось заменить Qt6Core.dll: файл занят или защищён."));
    // A reported failure ends the applying state, and the last busyChanged then says false.
    EXPECT_FALSE(view->isApplying());
    EXPECT_FALSE(busy.back().at(0).toBool());
    QLabel* status = label(view.get(), QStringLiteral("Не удалось заменить"));
    ASSERT_NE(status, nullptr);
    // The failure text is styled with the active theme's accent colour.
    EXPECT_TRUE(status->styleSheet().contains(activeTheme().accent));
    EXPECT_EQ(update->text(), QStringLiteral("Повторить замену"));
    EXPECT_TRUE(update->isEnabled());
    // Counting archive requests before the retry proves that the retry reuses the saved file
    // instead of downloading it again.
    const int downloads = m_server.requestCount(kArchivePath);
    QTest::mouseClick(update, Qt::LeftButton);
    // The retry emits applyRequested within the click itself, so the count is asserted without any
    // wait.
    ASSERT_EQ(applies.count(), 2);
    EXPECT_EQ(applies.at(1).at(0).toString(), expected);
    EXPECT_TRUE(shows(view.get(), QStringLiteral("Повторяю замену файлов…")));
    EXPECT_EQ(m_server.requestCount(kArchivePath), downloads);

    // A new check clears the failure and the retry.
    view->showApplyFailure(QStringLiteral("Снова не вышло."));
    // A fresh check after a failure drops the message and restores the button's update text.
    view->checkNow();
    ASSERT_TRUE(waitIdle(*view));
    EXPECT_FALSE(shows(view.get(), QStringLiteral("Снова не вышло.")));
    EXPECT_EQ(update->text(), QStringLiteral("Обновить и перезапустить"));
}

TEST_F(UpdateViewTest, AnUpdateFolderThatCannotBeMadeIsAFailure)
{
    auto view = makeView();
    checkAndWait(*view);
    // The update folder lives under the settings folder. Creating the settings folder and then a
    // file at the update folder's path makes the update folder impossible to create.
    const std::string folder = updateDirectory();
    ASSERT_TRUE(createPrivateDirectory(settingsDirectory()));
    ASSERT_TRUE(test::writeFileBytes(folder, "a file where the folder belongs"));
    QSignalSpy applies(view.get(), &UpdateView::applyRequested);
    // The failure comes before any download: the session never turns busy and nothing is applied.
    view->startAutomaticUpdate();
    EXPECT_TRUE(shows(view.get(),
        QStringLiteral("Не удалось создать папку для загрузки обновления. Проверьте свободное "
                       "место.")));
    EXPECT_FALSE(view->session().isBusy());
    EXPECT_EQ(applies.count(), 0);
}

TEST_F(UpdateViewTest, AManualDownloadIsOnlySaved)
{
    serveRelease(m_archive);
    // Replaces the manifest with one whose version text contains a space, Cyrillic letters and a
    // slash, to exercise the suggested file name.
    m_server.serve(test::kManifestPath, 200,
        m_signer.envelope(PayloadFields(87, m_archive).set("latest_version", "\"0.3.1 бета/2\"").text()).toStdString());
    auto view = makeView();
    checkAndWait(*view);
    test::TempDir downloads;
    QString suggested;
    const QString chosen = QString::fromStdString(downloads.file("Кеструн.zip"));
    // The asker records the suggested path and returns the chosen one, standing where a save
    // dialog would.
    view->setSavePathAsker([&](const QString& path) {
        suggested = path;
        return chosen;
    });
    QSignalSpy applies(view.get(), &UpdateView::applyRequested);
    QSignalSpy folders(view.get(), &UpdateView::openFolderRequested);

    QTest::mouseClick(button(view.get(), QStringLiteral("Скачать ZIP вручную")), Qt::LeftButton);
    ASSERT_TRUE(waitIdle(*view));
    // In the suggestion, every character of "0.3.1 бета/2" other than digits and dots becomes a
    // hyphen: one space, four letters and one slash give six hyphens, so "0.3.1------2".
    EXPECT_EQ(suggested,
        QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
            .filePath(QStringLiteral("Кеструн-0.3.1------2.zip")));
    // A manual download is only saved: nothing is applied, and the update button is hidden
    // afterwards.
    EXPECT_EQ(applies.count(), 0);
    EXPECT_EQ(test::readFileBytes(chosen.toStdString()), m_archive);
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("updateSaved"))->isVisibleTo(view.get()));
    EXPECT_TRUE(shows(view.get(), QDir::toNativeSeparators(chosen)));
    EXPECT_TRUE(shows(view.get(), QStringLiteral("ZIP сохранён. Подпись описания, размер и SHA-256 проверены.")));
    EXPECT_FALSE(button(view.get(), QStringLiteral("updateDownload"))->isVisibleTo(view.get()))
        << "a saved archive is not updated from";

    // The open-folder signal carries the folder of the saved file, compared in native separators
    // with the temporary folder.
    QTest::mouseClick(button(view.get(), QStringLiteral("Открыть папку с архивом")), Qt::LeftButton);
    ASSERT_EQ(folders.count(), 1);
    EXPECT_EQ(QDir::toNativeSeparators(folders.at(0).at(0).toString()), QString::fromStdString(downloads.path()));

    // No path chosen, or the page blocked meanwhile: nothing starts.
    view->checkNow();
    // A fresh check resets the page so that download can be tried again.
    ASSERT_TRUE(waitIdle(*view));
    // An empty path from the asker cancels the download before the session starts.
    view->setSavePathAsker([](const QString&) { return QString(); });
    view->download();
    EXPECT_FALSE(view->session().isBusy());
    // The asker blocks the page before it returns, so download must look at the block after asking
    // and then start nothing.
    view->setSavePathAsker([&](const QString&) {
        view->setInteractionBlocked(true);
        return chosen;
    });
    view->download();
    EXPECT_FALSE(view->session().isBusy());
}

TEST_F(UpdateViewTest, TheDownloadShowsItsProgressInMegabytes)
{
    // 25 MiB is advertised while the route sends 10 MiB and then holds the connection, so the
    // download stays in progress at a known point.
    constexpr std::size_t total = 25 * 1048576;
    // The payload is built from 25 MiB of bytes, so the signed release describes an archive the
    // size of the advertised Content-Length.
    m_server.serve(
        test::kManifestPath, 200, m_signer.envelope(PayloadFields(87, std::string(total, 'q')).text()).toStdString());
    const auto released = m_released;
    // The route runs while the connection is open. It waits at most 6000 × 20 ms = 120 s, or until
    // the fixture's flag is set, before returning.
    m_server.route(kArchivePath, [released](LoopbackConnection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n");
        connection.send(std::string(10 * 1048576, 'q'));
        for (int i = 0; i < 6000 && !released->load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    auto view = makeView();
    checkAndWait(*view);
    view->startAutomaticUpdate();
    // Waits until exactly the 10 MiB sent have arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->session().receivedBytes() == 10 * 1048576; }, kWaitMs));
    auto* progress = view->findChild<QProgressBar*>(QStringLiteral("updateProgress"));
    EXPECT_TRUE(progress->isVisibleTo(view.get()));
    // The bar has a scale of 1000: 10 MiB of 25 MiB is 0.4, which is 400.
    EXPECT_EQ(progress->maximum(), 1000);
    EXPECT_EQ(progress->value(), 400);
    // One decimal with a comma: 10485760 / 1048576 = 10,0 and 26214400 / 1048576 = 25,0.
    EXPECT_TRUE(shows(view.get(), QStringLiteral("10,0 МБ из 25,0 МБ")));
    QPushButton* update = button(view.get(), QStringLiteral("updateDownload"));
    EXPECT_EQ(update->text(), QStringLiteral("Загружаю…"));
    EXPECT_FALSE(update->isEnabled());

    // Cancelling returns to idle within the click. The status holds exactly the cancel text,
    // because a first download has no earlier file to keep.
    QTest::mouseClick(button(view.get(), QStringLiteral("Отменить загрузку")), Qt::LeftButton);
    EXPECT_FALSE(view->session().isBusy());
    const QLabel* status = label(view.get(), QStringLiteral("Операция отменена."));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Операция отменена.")) << "a first download had no earlier file to keep";
    EXPECT_TRUE(update->isEnabled()) << "the download may start again";
}

// The page in each of its states, in both themes, kept for a person to look at.
TEST_F(UpdateViewTest, PicturesOfEveryStateInBothThemes)
{
    // The folder comes from a compile-time macro and is created when missing.
    const QString folder = QStringLiteral(KESTRUN_ARTIFACTS_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    // applyKestrunStyle needs a QApplication, not just a core application, so the test stops
    // without one.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(application);
    const std::string notes = "[\"Проверка IPA стала вдвое быстрее\",\"Новый экран обновления с подписью и "
                              "списком изменений\",\"Apple TV: установка приложений из каталога\"]";
    // 48 MiB is advertised in the downloading state, and the route stops after 19 MiB of it.
    constexpr std::size_t total = 48 * 1048576;
    const std::string large(total, 'q');

    using Setup = std::function<void(UpdateViewTest&, UpdateView&)>;
    // Each state is reached by running its setup on a fresh view, and the array order sets the
    // order of the pictures.
    const std::pair<const char*, Setup> states[] = {
        { "idle", [](UpdateViewTest&, UpdateView&) {} },
        { "available", [](UpdateViewTest& t, UpdateView& view) { t.checkAndWait(view); } },
        { "current",
            [notes](UpdateViewTest& t, UpdateView& view) {
                // Serving build 86, equal to the installed one, gives the up-to-date page.
                t.serveRelease(t.m_archive, 86, notes);
                t.checkAndWait(view);
            } },
        { "check-failed",
            [](UpdateViewTest& t, UpdateView& view) {
                // A 503 answer with an empty object makes the check fail.
                t.m_server.serve(test::kManifestPath, 503, "{}");
                t.checkAndWait(view);
            } },
        { "downloading",
            [&large](UpdateViewTest& t, UpdateView& view) {
                t.m_server.serve(
                    test::kManifestPath, 200, t.m_signer.envelope(PayloadFields(87, large).text()).toStdString());
                const auto released = t.m_released;
                t.m_server.route(kArchivePath, [released](LoopbackConnection& connection) {
                    connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n");
                    connection.send(std::string(19 * 1048576, 'q'));
                    for (int i = 0; i < 6000 && !released->load(); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                });
                t.checkAndWait(view);
                view.startAutomaticUpdate();
                // Waits until exactly the 19 MiB sent have arrived, so the bar stands partly
                // filled.
                ASSERT_TRUE(QTest::qWaitFor([&] { return view.session().receivedBytes() == 19 * 1048576; }, kWaitMs));
            } },
        { "applying",
            [](UpdateViewTest& t, UpdateView& view) {
                t.checkAndWait(view);
                view.startAutomaticUpdate();
                // Nothing in the test ends an apply, so the page stays in its applying state for
                // the picture.
                ASSERT_TRUE(QTest::qWaitFor([&] { return view.isApplying(); }, kWaitMs));
            } },
        { "apply-failed",
            [](UpdateViewTest& t, UpdateView& view) {
                t.checkAndWait(view);
                view.startAutomaticUpdate();
                ASSERT_TRUE(QTest::qWaitFor([&] { return view.isApplying(); }, kWaitMs));
                // The failure text names a file path with a backslash, as the window reports it on
                // Windows.
                view.showApplyFailure(QStringLiteral("Не удалось заменить Tools\\ios.exe: файл занят или защищён. "
                                                     "Прежняя версия «Кеструна» на месте."));
            } },
        { "saved",
            [](UpdateViewTest& t, UpdateView& view) {
                t.checkAndWait(view);
                // Saves into a folder with a Cyrillic name under the isolated home; the folder is
                // made first because the asker returns a path inside it.
                const QString path = QDir(QString::fromStdString(t.m_folders.home()))
                                         .filePath(QStringLiteral("Загрузки/Кеструн-0.3.0.zip"));
                QDir().mkpath(QFileInfo(path).absolutePath());
                view.setSavePathAsker([path](const QString&) { return path; });
                view.download();
                ASSERT_TRUE(waitIdle(view));
            } },
    };
    for (const bool dark : { false, true }) {
        applyKestrunStyle(*application, dark);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const auto& [name, setup] : states) {
            // First releases any route held open by the previous state, then gives the next state
            // a fresh flag. Routes keep their own copy of the old pointer, so replacing it does
            // not hold them again.
            m_released->store(true);
            m_released = std::make_shared<std::atomic<bool>>(false);
            // Resets the manifest and archive answers that a previous state may have replaced.
            serveRelease(m_archive, 87, notes);
            auto view = makeView();
            // A wider page than makeView's 860 pixels, for the pictures.
            view->resize(900, 900);
            view->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
            setup(*this, *view);
            // A short wait lets layout and painting settle before the grab.
            QTest::qWait(30);
            const QImage image = view->grab().toImage();
            const QString path
                = QDir(folder).filePath(QStringLiteral("update-%1-%2.png").arg(QLatin1String(name), theme));
            EXPECT_TRUE(image.save(path)) << path.toStdString();
            // The corner pixel must match the chosen theme's canvas colour, which shows the style
            // reached the page's background.
            EXPECT_EQ(image.pixelColor(4, 4), QColor::fromString(dark ? darkTheme().canvas : lightTheme().canvas))
                << name;
        }
    }
    // Restores the light style, so later tests in the same process start from it.
    applyKestrunStyle(*application, false);
}

} // namespace
} // namespace kestrun::ui

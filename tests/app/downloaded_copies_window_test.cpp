#include "platform/files.h"
#include "platform/settings_store.h"
#include "prepare/downloaded_copies_card.h"
#include "prepare/ipa_cache.h"
#include "tests/app/message_box_probe.h"
#include "tests/app/window_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/waits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrun::test {
namespace {

using ui::MainWindowTestAccess;

class KeepCopies : public WindowTest {
protected:
    void SetUp() override
    {
        m_window = makeWindow();
        m_window->show();
        m_card = MainWindowTestAccess(*m_window).downloadedCopiesCard();
        ASSERT_TRUE(m_card);
    }

    QPushButton* button(const QString& text) const
    {
        for (QPushButton* button : m_card->findChildren<QPushButton*>()) {
            if (button->text() == text)
                return button;
        }
        return nullptr;
    }

    QString caption() const
    {
        for (QLabel* label : m_card->findChildren<QLabel*>()) {
            if (label->text().startsWith(QStringLiteral("Повторная"))
                || label->text().startsWith(QStringLiteral("Каждый")))
                return label->text();
        }
        return {};
    }

    // One kept copy for each of two accounts and one in the base folder.
    std::vector<std::string> keepThreeCopies()
    {
        const std::string ipa = m_work.file("app.ipa");
        EXPECT_TRUE(writeFileBytes(ipa, "PK\x03\x04 an ipa"));
        std::vector<std::string> entries;
        for (const char* account : { "one@example.com", "two@example.com", "" })
            entries.push_back(storeInCache(ipa, 42, "", account, DevicePlatform::IPhoneOrIPad));
        EXPECT_EQ(cacheContents().size(), 3u);
        return entries;
    }

    std::unique_ptr<ui::MainWindow> m_window;
    ui::DownloadedCopiesCard* m_card = nullptr;
    TempDir m_work;
};

TEST_F(KeepCopies, NotKeepingRemovesEveryCopyOfEveryAccount)
{
    keepThreeCopies();
    EXPECT_TRUE(button(QStringLiteral("Хранить"))->isChecked()) << "no settings file: copies are kept";
    QPushButton* folder = button(QStringLiteral("Открыть папку с копиями"));
    ASSERT_TRUE(folder);
    EXPECT_FALSE(folder->isHidden());

    QTest::mouseClick(button(QStringLiteral("Не хранить")), Qt::LeftButton);
    EXPECT_FALSE(ui::loadSettingsStore().settings.keepDownloadedCopies);
    EXPECT_TRUE(QTest::qWaitFor([] { return cacheContents().empty(); }, kestrun::test::kWorkWaitMs));
    // Through nativePath: Windows reads a narrow path in its ANSI code page, not UTF-8.
    EXPECT_TRUE(std::filesystem::exists(nativePath(cacheDirectory("one@example.com")))) << "folders stay";
    EXPECT_EQ(caption(), QStringLiteral("Каждый раз качаем заново, копии не хранятся"));
    EXPECT_TRUE(folder->isHidden());
    EXPECT_TRUE(button(QStringLiteral("Не хранить"))->isChecked());

    keepThreeCopies(); // kept by preparations that were running
    QTest::mouseClick(button(QStringLiteral("Хранить")), Qt::LeftButton);
    EXPECT_TRUE(ui::loadSettingsStore().settings.keepDownloadedCopies);
    EXPECT_EQ(cacheContents().size(), 3u) << "keeping removes nothing";
    EXPECT_EQ(caption(), QStringLiteral("Повторная установка без загрузки"));
    EXPECT_FALSE(folder->isHidden());
}

#ifndef _WIN32
// A preparation's copy is stored while the user stops keeping copies: the
// window must not wait for that copy, yet the copy must not outlive the choice.
TEST_F(KeepCopies, NotKeepingDoesNotWaitForACopyBeingStored)
{
    // The store reads its app from a pipe, so it holds the cache for as long
    // as the test keeps the pipe open.
    const std::string pipe = m_work.file("app.ipa");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::thread store([&pipe] { storeInCache(pipe, 42, "", "one@example.com", DevicePlatform::IPhoneOrIPad); });
    const int writer = ::open(pipe.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "PK\x03\x04", 4), 4);
    // Should the click wait for the store, this lets the store end after half
    // a minute, far beyond the bound below; otherwise as soon as it is over.
    std::atomic<bool> clicked = false;
    std::thread release([writer, &clicked] {
        for (int waited = 0; waited < 30000 && !clicked; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(writer);
    });

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(button(QStringLiteral("Не хранить")), Qt::LeftButton);
    EXPECT_LT(clock.elapsed(), 10000);
    clicked = true;
    EXPECT_TRUE(button(QStringLiteral("Не хранить"))->isChecked());

    release.join();
    store.join();
    EXPECT_TRUE(QTest::qWaitFor([] { return cacheContents().empty(); }, kestrun::test::kWorkWaitMs))
        << "the stored copy goes too";
}
#else
TEST_F(KeepCopies, NotKeepingDoesNotWaitForACopyBeingStored)
{
    GTEST_SKIP() << "The test holds the store on a FIFO, which Windows does not have in its file system";
}
#endif

TEST_F(KeepCopies, AChoiceThatCannotBeSavedRemovesNothing)
{
    keepThreeCopies();
    // A folder where the settings file belongs.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ui::defaultSettingsPath())));
    QTest::mouseClick(button(QStringLiteral("Не хранить")), Qt::LeftButton);
    EXPECT_EQ(cacheContents().size(), 3u);
    EXPECT_TRUE(button(QStringLiteral("Хранить"))->isChecked());
    EXPECT_FALSE(MainWindowTestAccess(*m_window).statusLine()->text().isEmpty());
}

TEST_F(KeepCopies, AnUnreadableSettingsFileKeepsNothingAndSaysSoOnce)
{
    // The user's «Не хранить», damaged on the disk.
    ASSERT_TRUE(writeFileBytes(ui::defaultSettingsPath(), "keep_downloaded_copies=0"));
    const ScopedEnv realBoxes("KESTRUN_PRINT_MESSAGE_BOXES", std::nullopt);
    MessageBoxProbe probe([](const MessageBoxProbe::Box&) { return QStringLiteral("OK"); });
    m_window.reset();
    m_window = makeWindow();
    m_window->show();
    MainWindowTestAccess access(*m_window);
    m_card = access.downloadedCopiesCard();
    EXPECT_TRUE(button(QStringLiteral("Не хранить"))->isChecked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.boxes().empty(); }, kestrun::test::kWorkWaitMs));
    EXPECT_EQ(probe.boxes().front().icon, QMessageBox::Information);
    EXPECT_EQ(probe.boxes().front().title, QStringLiteral("Настройки не прочитаны"));
    EXPECT_EQ(probe.boxes().front().text,
        QStringLiteral("Файл настроек не читается, поэтому скачанные приложения не хранятся, пока вы снова не "
                       "выберете «Хранить» в меню «Ещё»."));

    EXPECT_FALSE(access.storedKeepDownloadedCopies()) << "a preparation keeps nothing either";
    QTest::qWait(100);
    EXPECT_EQ(probe.boxes().size(), 1u) << "told once per start";
}

TEST_F(KeepCopies, OpensTheCopiesFolderOutsideTheJobEvenBeforeTheFirstCopy)
{
    // Inside the process job a copy of the program opens it; here the fake
    // shell-open tool stands in for it.
    m_tools.install("shell-open");
    ASSERT_FALSE(std::filesystem::exists(nativePath(cacheDirectory())));
    QTest::mouseClick(button(QStringLiteral("Открыть папку с копиями")), Qt::LeftButton);
    EXPECT_TRUE(std::filesystem::is_directory(nativePath(cacheDirectory())));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_tools.calls().empty(); }, kestrun::test::kWorkWaitMs));
    const FakeCall call = m_tools.calls().back();
    EXPECT_EQ(call.tool, "shell-open");
    ASSERT_EQ(call.arguments.size(), 2u);
    EXPECT_EQ(call.arguments[0], "--shell-open");
    const QUrl opened = QUrl::fromEncoded(QByteArray::fromBase64(
        QByteArray::fromStdString(call.arguments[1]), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    EXPECT_EQ(opened, QUrl::fromLocalFile(QString::fromStdString(cacheDirectory())));
}

} // namespace
} // namespace kestrun::test

/*
 * Checks how the start-up decides where settings may live and what to do when the single-instance
 * lock is not free. The two-argument `prepareSettingsFolder` is given a settings file and a
 * roaming folder inside a temporary folder. The no-argument form reads Qt's folder and the roaming
 * folder from the isolated environment. Both either return a created folder or a refusal holding
 * title, text, icon and exit code. `lockRefusal` maps each `QLockFile` error to such a box, and
 * `lockWaitMilliseconds` turns the build passed after an update into a wait.
 */
#include "app/start_checks.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace kestrun::ui {
namespace {

// Every refusal for a folder outside the roaming one must contain this sentence. The checks use
// `contains`, so the rest of the text may differ from case to case.
const QString kNotPersistent = QStringLiteral("Работа через временную папку небезопасна");

// `QDir::filePath` only joins and does not clean the path, so a relative part like "x/../Roaming/"
// reaches the code under test as written.
QString inside(const kestrun::test::TempDir& dir, const char* relative)
{
    return QDir(QString::fromStdString(dir.path())).filePath(QString::fromUtf8(relative));
}

TEST(SettingsFolder, AcceptsOnlyTheProgramFolderInTheRoamingFolder)
{
    kestrun::test::TempDir dir;
    const QString roaming = inside(dir, "Roaming");
    struct Case {
        const char* name;
        QString settingsFile;
        QString roaming;
        bool accepted;
    };
    // Accepted only when the settings file's parent is exactly the program folder directly under
    // the roaming folder. Letter case and an unclean roaming path still match. Another folder
    // name, another root, an extra level, an empty or a relative roaming folder are refused.
    const Case cases[] = {
        { "the one folder", inside(dir, "Roaming/Кеструн/settings"), roaming, true },
        { "letter case differs", inside(dir, "roaming/КЕСТРУН/settings"), roaming, true },
        { "roaming written unclean", inside(dir, "Roaming/Кеструн/settings"), inside(dir, "x/../Roaming/"), true },
        { "another folder of roaming", inside(dir, "Roaming/Kestrun/settings"), roaming, false },
        { "a temporary folder", inside(dir, "Temp/Кеструн/settings"), roaming, false },
        { "one level deeper", inside(dir, "Roaming/Кеструн/Кеструн/settings"), roaming, false },
        { "roaming unset", inside(dir, "Roaming/Кеструн/settings"), QString(), false },
        { "roaming relative", QStringLiteral("Roaming/Кеструн/settings"), QStringLiteral("Roaming"), false },
    };
    for (const Case& c : cases) {
        const SettingsFolder folder = prepareSettingsFolder(c.settingsFile, c.roaming);
        // A refusal being present is what marks a case as refused, so accepted means the optional
        // is empty.
        EXPECT_EQ(!folder.refusal, c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_TRUE(QFileInfo(folder.path).isDir()) << c.name;
            // The returned path is the settings file's folder as the file names it. For
            // ".../roaming/КЕСТРУН/settings" that is ".../roaming/КЕСТРУН", not the roaming
            // argument. `isDir` above shows it was created.
            EXPECT_EQ(folder.path, QFileInfo(c.settingsFile).absolutePath()) << c.name;
        } else {
            // ASSERT rather than EXPECT, because the lines below dereference the refusal.
            ASSERT_TRUE(folder.refusal) << c.name;
            EXPECT_TRUE(folder.path.isEmpty()) << c.name;
            EXPECT_EQ(folder.refusal->title, QStringLiteral("Не удалось запустить «Кеструн»")) << c.name;
            EXPECT_TRUE(folder.refusal->text.contains(kNotPersistent)) << c.name;
            EXPECT_EQ(folder.refusal->exitCode, 1) << c.name;
        }
    }
}

TEST(SettingsFolder, RefusesAMissingPathAndAFolderThatCannotBeMade)
{
    kestrun::test::TempDir dir;
    // An empty settings path gets its own opening sentence, not the not-persistent one.
    const SettingsFolder none = prepareSettingsFolder(QString(), inside(dir, "Roaming"));
    ASSERT_TRUE(none.refusal);
    EXPECT_TRUE(
        none.refusal->text.startsWith(QStringLiteral("Windows не сообщил постоянную личную папку приложения.")));
    EXPECT_EQ(none.refusal->icon, QMessageBox::Critical);

    // A file where the roaming folder should be.
    ASSERT_TRUE(kestrun::test::writeFileBytes(dir.file("Roaming"), "not a folder"));
    // Making the program folder under "Roaming" must fail because "Roaming" is a plain file, which
    // gives the no-access refusal.
    const SettingsFolder blocked
        = prepareSettingsFolder(inside(dir, "Roaming/Кеструн/settings"), inside(dir, "Roaming"));
    ASSERT_TRUE(blocked.refusal);
    EXPECT_TRUE(blocked.refusal->text.startsWith(QStringLiteral("Нет доступа к личной папке настроек.")));
    EXPECT_EQ(blocked.refusal->exitCode, 1);
}

// The check as the program makes it, on Qt's folder and the roaming folder
// of the environment.
class ProgramSettingsFolder : public ::testing::Test {
protected:
    // The test below changes the working folder, which is process-wide, so it is put back for
    // later tests.
    ~ProgramSettingsFolder() override { QDir::setCurrent(m_current); }

    QString programFolder() const
    {
        // Where the no-argument check is expected to put the folder: the program's name directly
        // under the isolated roaming folder.
        return QDir(QString::fromStdString(m_folders.roaming())).filePath(QStringLiteral("Кеструн"));
    }

    // Declared before `m_folders`, so the folder is captured before anything else in the fixture
    // is set up.
    const QString m_current = QDir::currentPath();
    kestrun::test::IsolatedFolders m_folders;
};

TEST_F(ProgramSettingsFolder, AcceptsQtsFolderWhereItIsTheRoamingOne)
{
    const SettingsFolder folder = prepareSettingsFolder();
    // gtest evaluates the streamed message only when the assertion fails, so `refusal` is
    // dereferenced only when it is set.
    ASSERT_FALSE(folder.refusal) << folder.refusal->text.toStdString();
    EXPECT_EQ(folder.path, programFolder());
    EXPECT_TRUE(QFileInfo(folder.path).isDir());
}

#ifndef _WIN32
TEST_F(ProgramSettingsFolder, RefusesQtsFolderWhenTheRoamingOneDisagrees)
{
    // Qt 6.4 takes a relative XDG_CONFIG_HOME as it is, while the XDG rules,
    // and so the roaming folder, ignore it for ~/.config: the two disagree.
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(m_folders.root())));
    kestrun::test::ScopedEnv relative("XDG_CONFIG_HOME", "relative-config");
    const SettingsFolder folder = prepareSettingsFolder();
    ASSERT_TRUE(folder.refusal);
    EXPECT_EQ(folder.refusal->icon, QMessageBox::Critical);
    EXPECT_EQ(folder.refusal->title, QStringLiteral("Не удалось запустить «Кеструн»"));
    EXPECT_EQ(folder.refusal->text,
        QStringLiteral("Windows не выдал единственную постоянную папку %APPDATA%\\Кеструн. Работа через "
                       "временную папку небезопасна, поэтому программа не запущена. Проверьте переменную "
                       "APPDATA текущего профиля."));
    EXPECT_EQ(folder.refusal->exitCode, 1);
    // On refusal nothing is created, neither the program folder nor the relative folder Qt would
    // have used.
    EXPECT_FALSE(QFileInfo::exists(programFolder()));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("relative-config")));
}
#endif

TEST(InstanceLock, EachLockErrorHasItsBox)
{
    // A lock held by another copy is an information box with exit code 0. Permission and other
    // errors are critical boxes with exit code 1 that share one title.
    const StartRefusal held = lockRefusal(QLockFile::LockFailedError);
    EXPECT_EQ(held.icon, QMessageBox::Information);
    EXPECT_EQ(held.title, QStringLiteral("«Кеструн» уже открыто"));
    EXPECT_EQ(held.text,
        QStringLiteral("Переключитесь на уже запущенное окно. Одновременно можно открыть только одну "
                       "копию программы."));
    EXPECT_EQ(held.exitCode, 0);

    const StartRefusal denied = lockRefusal(QLockFile::PermissionError);
    EXPECT_EQ(denied.icon, QMessageBox::Critical);
    EXPECT_EQ(denied.text,
        QStringLiteral("Нет доступа к блокировке в личной папке приложения. Запуск без взаимного "
                       "исключения небезопасен."));
    EXPECT_EQ(denied.exitCode, 1);

    const StartRefusal other = lockRefusal(QLockFile::UnknownError);
    EXPECT_EQ(other.icon, QMessageBox::Critical);
    EXPECT_EQ(other.title, denied.title);
    EXPECT_TRUE(other.text.startsWith(QStringLiteral("Windows не смог создать надёжную блокировку приложения.")));
    EXPECT_EQ(other.exitCode, 1);
}

TEST(InstanceLock, WaitsOnlyAfterAnUpdate)
{
    // With the variable unset, a positive previous build waits the default 30000 ms. Zero and
    // negative builds never wait.
    kestrun::test::ScopedEnv unset("KESTRUN_LOCK_WAIT_AFTER_UPDATE_MS", std::nullopt);
    EXPECT_EQ(lockWaitMilliseconds(0), 0);
    EXPECT_EQ(lockWaitMilliseconds(-86), 0);
    EXPECT_EQ(lockWaitMilliseconds(86), 30000);
    // The variable replaces only the length of the wait. Build 0 still gives 0.
    kestrun::test::ScopedEnv shortened("KESTRUN_LOCK_WAIT_AFTER_UPDATE_MS", "1500");
    EXPECT_EQ(lockWaitMilliseconds(85), 1500);
    EXPECT_EQ(lockWaitMilliseconds(0), 0);
}

} // namespace
} // namespace kestrun::ui

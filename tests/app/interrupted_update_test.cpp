// The program killed for real while it replaces its files, then started
// again from that folder as a person would start it: the executable left
// there starts, and the folder holds one build again.

#include "tests/app/lock_probe.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/offline_services.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTest>
#include <gtest/gtest.h>
#include <map>

namespace kestrun::ui {
namespace {

const QString kProgramPath = QStringLiteral(KESTRUN_PROGRAM_PATH);
const QString kHelperPath = QStringLiteral(KESTRUN_APPLY_HELPER_PATH);
const QString kNotice = QStringLiteral("Обновление «Кеструна» прервалось");
const QString kRestored = QStringLiteral("Прошлое обновление «Кеструна» прервалось. Прежняя версия восстановлена.");

// Relative path -> size and digest, so that a mismatch prints short lines.
using Digests = std::map<QString, QString>;

// What a release holds to start from its folder: the program and, on
// Windows, the Qt runtime beside it (on Linux the system's Qt is used).
QStringList releaseFiles()
{
    const QDir folder = QFileInfo(kProgramPath).absoluteDir();
    QStringList files { QFileInfo(kProgramPath).fileName() };
#ifdef _WIN32
    for (const QString& dll : folder.entryList({ QStringLiteral("*.dll") }, QDir::Files))
        files << dll;
    for (const QString& sub : { QStringLiteral("platforms"), QStringLiteral("styles"), QStringLiteral("tls"),
             QStringLiteral("imageformats"), QStringLiteral("translations") }) {
        for (const QString& file : QDir(folder.filePath(sub)).entryList(QDir::Files))
            files << sub + QLatin1Char('/') + file;
    }
#endif
    return files;
}

bool copyRelease(const QString& to, const QByteArray& mark)
{
    const QDir from = QFileInfo(kProgramPath).absoluteDir();
    const QString program = QFileInfo(kProgramPath).fileName();
    for (const QString& relative : releaseFiles()) {
        const QString target = QDir(to).filePath(relative);
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(from.filePath(relative), target))
            return false;
        QFile::setPermissions(target, QFile::permissions(from.filePath(relative)));
    }
    // The builds differ in the program (bytes after its end do not keep it
    // from starting) and in one file of data.
    QFile programFile(QDir(to).filePath(program));
    QFile data(QDir(to).filePath(QStringLiteral("data/build.txt")));
    return programFile.open(QIODevice::Append) && programFile.write(mark) == mark.size()
        && QDir().mkpath(QDir(to).filePath(QStringLiteral("data"))) && data.open(QIODevice::WriteOnly)
        && data.write(mark) == mark.size();
}

// The files below the folder, leaving out the update's own folders.
Digests programDigests(const QString& folder)
{
    Digests digests;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (relative.startsWith(QLatin1Char('.')))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        digests[relative] = QString::number(bytes.size()) + QLatin1Char(':')
            + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16));
    }
    return digests;
}

class InterruptedUpdateTest : public ::testing::Test {
protected:
    InterruptedUpdateTest()
        : m_printBoxes("KESTRUN_PRINT_MESSAGE_BOXES", "1")
        , m_app(QString::fromStdString(m_root.file("Кеструн")))
        , m_staging(QDir(m_app).filePath(QStringLiteral(".update-87")))
        , m_retired(QDir(m_app).filePath(QStringLiteral(".retired-86")))
        , m_program(QFileInfo(kProgramPath).fileName())
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(copyRelease(m_app, QByteArrayLiteral("old build\n")));
        ASSERT_TRUE(copyRelease(m_staging, QByteArrayLiteral("new build\n")));
        m_oldBuild = programDigests(m_app);
        ASSERT_FALSE(m_oldBuild.empty());
    }

    // One step for the journal and two for each file, every one of which
    // replaces an old one; the program comes last.
    int swapSteps() const { return 1 + 2 * int(releaseFiles().size() + 1); }

    // Starts the helper that swaps the files and waits at stopAt, then
    // kills it there as the task manager would.
    void swapKilledAt(int stopAt)
    {
        const QString signal = QString::fromStdString(m_root.file("stopped"));
        QProcess helper;
        helper.start(kHelperPath, { m_app, m_staging, m_retired, QString::number(stopAt), signal });
        ASSERT_TRUE(helper.waitForStarted(10000));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                QFile file(signal);
                return file.open(QIODevice::ReadOnly) && file.readAll() == "stopped\n";
            },
            60000));
        helper.kill();
        helper.waitForFinished(10000);
    }

    QString lockPath() const
    {
        return QDir(QString::fromStdString(m_folders.roaming())).filePath(QStringLiteral("Кеструн/application.lock"));
    }

    bool lockHeldElsewhere() const { return test::lockHeldElsewhere(lockPath()); }

    // Starts the program and waits until it is past its start-up: it holds
    // the lock and, when a journal was left, the notice it shows in the
    // first turn of its event loop is out. That turn comes whenever a busy
    // machine lets it, long after the journal has gone.
    QString startAndStop(const QString& executable)
    {
        const bool journalLeft = QFile::exists(journal());
        QProcess program;
        program.setProgram(executable);
        program.setWorkingDirectory(QString::fromStdString(m_root.path()));
        program.start();
        EXPECT_TRUE(program.waitForStarted(10000)) << executable.toStdString();
        QByteArray errors;
        const bool started = QTest::qWaitFor(
            [&] {
                errors += program.readAllStandardError();
                return lockHeldElsewhere() && (!journalLeft || !noticeIn(errors).isEmpty())
                    && program.state() == QProcess::Running;
            },
            60000);
        // A notice that should not come would come in the first turn.
        if (!journalLeft)
            QTest::qWait(500);
        errors += program.readAllStandardError();
        EXPECT_TRUE(started) << executable.toStdString() << " " << errors.toStdString();
        program.kill();
        program.waitForFinished(10000);
        return noticeIn(errors);
    }

    // The text of the notice in the printed boxes, from whole lines only.
    static QString noticeIn(const QByteArray& errors)
    {
        QList<QByteArray> lines = errors.split('\n');
        lines.removeLast(); // unfinished
        for (const QByteArray& line : lines) {
            const QList<QByteArray> fields = line.trimmed().split('\t');
            if (fields.size() == 3 && QString::fromUtf8(fields[1]) == kNotice)
                return QString::fromUtf8(fields[2]);
        }
        return {};
    }

    QString journal() const { return QDir(m_app).filePath(QStringLiteral(".update-journal")); }

    test::IsolatedFolders m_folders;
    test::OfflineServices m_services;
    test::ScopedEnv m_printBoxes;
    test::TempDir m_root;
    QString m_app;
    QString m_staging;
    QString m_retired;
    QString m_program;
    Digests m_oldBuild;
};

TEST_F(InterruptedUpdateTest, ProgramKilledMidSwapStartsAgainFromItsFolder)
{
    // An odd step: a new file has just moved in.
    const int stop = swapSteps() / 2 | 1;
    SCOPED_TRACE("killed at step " + std::to_string(stop) + " of " + std::to_string(swapSteps()));
    swapKilledAt(stop);
    ASSERT_TRUE(QFile::exists(journal()));
    ASSERT_NE(programDigests(m_app), m_oldBuild);

    EXPECT_EQ(startAndStop(QDir(m_app).filePath(m_program)), kRestored);
    EXPECT_FALSE(QFile::exists(journal()));
    EXPECT_EQ(programDigests(m_app), m_oldBuild);
    EXPECT_EQ(startAndStop(QDir(m_app).filePath(m_program)), QString()) << "starts, and has nothing to tell";
}

// Killed when the old program has gone aside: on Windows, which cannot
// replace a running program, its place is empty until the new one's rename,
// and the copy kept aside is the one left to start; elsewhere the old
// program keeps its place until the new one replaces it.
TEST_F(InterruptedUpdateTest, ProgramKilledWhileItsExecutableIsReplacedStartsAgain)
{
    swapKilledAt(swapSteps() - 1);
    ASSERT_TRUE(QFile::exists(journal()));
#ifndef _WIN32
    EXPECT_TRUE(QFile::exists(QDir(m_app).filePath(m_program)));
#endif
    // The copy kept aside finishes the update of the folder it belongs to.
    EXPECT_EQ(startAndStop(QDir(m_retired).filePath(m_program)), kRestored);
    EXPECT_FALSE(QFile::exists(journal()));
    EXPECT_EQ(programDigests(m_app), m_oldBuild);
    EXPECT_EQ(startAndStop(QDir(m_app).filePath(m_program)), QString()) << "starts, and has nothing to tell";
}

} // namespace
} // namespace kestrun::ui

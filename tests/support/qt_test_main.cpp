// The main of every Qt test: a QApplication for widgets, then GoogleTest.

#include "tests/support/hang_watch.h"
#include "tests/support/private_current_user.h"
#include "tests/support/wine.h"
#include "ui/regular_expression_jit.h"

#include <QApplication>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <QByteArray>
#include <QDir>
#include <QProcessEnvironment>
#include <QString>
#include <windows.h>

namespace {

// Wine drops the host's QT_ variables; CTest sends them again prefixed with
// KESTRUN_WINE_ (see kestrun_test). Put them back before Qt reads them.
void restoreQtVariablesWineDropped()
{
    const QByteArray prefix = QByteArrayLiteral("KESTRUN_WINE_");
    for (const QString& entry : QProcessEnvironment::systemEnvironment().toStringList()) {
        const QByteArray pair = entry.toLocal8Bit();
        const qsizetype equals = pair.indexOf('=');
        if (!pair.startsWith(prefix) || equals < 0)
            continue;
        qputenv(pair.mid(prefix.size(), equals - prefix.size()).constData(), pair.mid(equals + 1));
    }
}

// The offscreen platform on Windows reads fonts with FreeType from one folder,
// Qt's own lib/fonts unless QT_QPA_FONTDIR names another, and we ship none
// there: without fonts no text is drawn and every text measures as boxes.
// Point it at the system's fonts. Wine keeps its fonts on the host and leaves
// that folder empty, so under Wine the host's DejaVu (reached through drive
// Z:, installed by the set-up) stands in. Wine passes no QT_ variable from the
// host, so CTest's environment cannot set this.
void pointOffscreenAtSystemFonts()
{
    if (qEnvironmentVariableIsSet("QT_QPA_FONTDIR"))
        return;
    wchar_t windows[MAX_PATH] = {};
    const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    QString fonts = QString::fromWCharArray(windows, static_cast<int>(length)) + QStringLiteral("\\Fonts");
    if (kestrun::test::runningUnderWine()
        && QDir(fonts).entryList({ QStringLiteral("*.ttf"), QStringLiteral("*.otf") }, QDir::Files).isEmpty())
        fonts = QStringLiteral("Z:/usr/share/fonts/truetype/dejavu");
    qputenv("QT_QPA_FONTDIR", fonts.toLocal8Bit());
}

} // namespace
#endif

int main(int argc, char** argv)
{
    kestrun::test::startHangWatch();
    // As the program does, before anything compiles a pattern (a folder's
    // name filters do too): the window's threads match patterns.
    kestrun::ui::keepRegularExpressionsOffTheJit();
#ifdef _WIN32
    restoreQtVariablesWineDropped();
#endif
    // Before Qt reads anything from the registry.
    kestrun::test::usePrivateCurrentUser();
    // Test discovery runs the program without the test's environment, and
    // there may be no display at all.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
#ifdef _WIN32
    pointOffscreenAtSystemFonts();
#endif
    QApplication application(argc, argv);
    // Like the program: no organisation, so Qt's folders end in «Кеструн».
    QApplication::setApplicationName(QStringLiteral("Кеструн"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The install screen in its main states, in both themes, saved under the
// build folder for a person to look at. The test itself checks that each
// picture shows the theme and real content.

#include "install/install_view.h"
#include "ui/application_style.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QSet>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace kestrun::ui {
namespace {

// One saved screenshot: a name used in the file name and in failure messages, the window height,
// and a callback that puts a fresh view into its state.
struct Picture {
    const char* name;
    int height;
    std::function<void(InstallView&)> arrange;
};

// One entry for each queue state shown here: Installed, Failed, Installing and Waiting. The Failed
// entry carries text in its third field, and the Installing entry in its fourth.
const std::vector<InstallQueueEntry> kQueue {
    { QStringLiteral("Погода"), InstallQueueEntry::Installed, {}, {} },
    { QStringLiteral("Карты Яндекса"), InstallQueueEntry::Failed,
        QStringLiteral("iPhone не показывает установленное приложение."), {} },
    { QStringLiteral("Telegram"), InstallQueueEntry::Installing, {},
        QStringLiteral("Файл скачан под anna@example.com, а вход сейчас под ivan@example.com.") },
    { QStringLiteral("Сбер Онлайн"), InstallQueueEntry::Waiting, {}, {} },
};

// Each state begins with beginInstall, taking a name and a numeric id. setDeviceKind comes first
// where a non-iPhone device is wanted. finish(true, false) shows success, (false, false) shows
// failure and (false, true) shows a cancelled run. The queue picture is taller to fit the list.
const Picture kPictures[] = {
    { "running", 760,
        [](InstallView& view) {
            view.beginInstall(QStringLiteral("Погода"), 1069513131);
            view.showStage(InstallStage::Download, QString());
        } },
    { "fallback", 760,
        [](InstallView& view) {
            view.setDeviceKind(DeviceKind::IPad);
            view.beginInstall(QStringLiteral("Заметки Pro"), 1444383602);
            view.showStage(
                InstallStage::Install, QStringLiteral("Основной установщик не справился, пробую «Резерв 2»…"));
        } },
    { "success", 760,
        [](InstallView& view) {
            view.beginInstall(QStringLiteral("Погода"), 1069513131);
            view.showStage(InstallStage::Verify, QString());
            view.finish(true, false,
                QStringLiteral("Приложение установлено на iPhone.\n\nНа iPhone в App Store нужен вход под "
                               "anna@example.com."));
        } },
    { "failure", 760,
        [](InstallView& view) {
            view.beginInstall(QStringLiteral("Погода"), 1069513131);
            view.showStage(InstallStage::Install, QString());
            view.finish(false, false,
                QStringLiteral("На iPhone не хватает места. Освободите хранилище (Настройки, Основные, Хранилище "
                               "iPhone) и нажмите «Обновить».\nПодробности: go-ios завершился с ошибкой."));
        } },
    { "cancelled", 760,
        [](InstallView& view) {
            view.setDeviceKind(DeviceKind::AppleTv);
            view.beginInstall(QStringLiteral("Кинопоиск"), 1015469722);
            view.showStage(InstallStage::Download, QString());
            view.showCancellationPending();
            view.finish(false, true, QStringLiteral("Установка отменена."));
        } },
    { "queue", 1120,
        [](InstallView& view) {
            view.beginInstall(QStringLiteral("Telegram"), 686449807);
            view.showStage(InstallStage::PackageCheck, QString());
            view.showQueue(kQueue, false, false);
        } },
};

QString artifactPath(const char* state, bool dark)
{
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
    const QString suffix
        = scale.isEmpty() || scale == QLatin1String("1") ? QString() : QStringLiteral("@%1x").arg(scale);
    return QStringLiteral(KESTRUN_ARTIFACTS_DIR "/install-view-%1-%2%3.png")
        .arg(QString::fromLatin1(state), dark ? QStringLiteral("dark") : QStringLiteral("light"), suffix);
}

TEST(InstallViewPicture, MainStatesInBothThemes)
{
    // The cast result is dereferenced, so the running application must be a QApplication.
    auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KESTRUN_ARTIFACTS_DIR)));
    // The fake clock moves forward 40 s on every call. Its static counter carries across pictures
    // and themes, so the displayed times come out the same on every run.
    detail::setInstallClockForTesting([] {
        static qint64 now = 1'700'000'000;
        return now += 40; // each stage forty seconds after the last
    });
    for (const bool dark : { false, true }) {
        // The style is applied before each theme's pass, so that activeTheme() below returns the
        // matching canvas colour.
        applyKestrunStyle(app, dark);
        for (const Picture& picture : kPictures) {
            // Each picture gets a new view, so no state carries over from the previous one.
            InstallView view;
            view.resize(1180, picture.height);
            picture.arrange(view);
            view.show();
            // The view must be on screen, with a short wait afterwards for pending painting,
            // before it is grabbed.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
            QTest::qWait(30);
            const QImage image = view.grab().toImage();
            ASSERT_FALSE(image.isNull());
            // grab() returns device pixels, so the image size is the logical size times the device
            // pixel ratio.
            EXPECT_EQ(image.size(), (QSizeF(view.size()) * view.devicePixelRatioF()).toSize());
            // A pixel near the corner must be the theme's canvas colour, which shows the theme was
            // applied.
            EXPECT_EQ(image.pixelColor(3, 3).rgb(), QColor::fromString(activeTheme().canvas).rgb()) << picture.name;
            // Sampling every fifth pixel and requiring more than 40 distinct colours rejects blank
            // or nearly empty pictures.
            QSet<QRgb> colours;
            for (int y = 0; y < image.height(); y += 5)
                for (int x = 0; x < image.width(); x += 5)
                    colours.insert(image.pixel(x, y));
            EXPECT_GT(colours.size(), 40) << picture.name;
            const QString path = artifactPath(picture.name, dark);
            EXPECT_TRUE(image.save(path)) << path.toStdString();
        }
    }
    // The clock and light style are reset so that later tests in the same process start from the
    // defaults.
    detail::setInstallClockForTesting({});
    applyKestrunStyle(app, false);
}

} // namespace
} // namespace kestrun::ui

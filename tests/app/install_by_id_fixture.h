#pragma once

#include "account/apple_account_view.h"
#include "tests/app/window_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/waits.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>

namespace kestrun::test {

// The catalogue's first row and the account the fixture signs in with.
inline const std::string kPolycam = "ai.polycam.polycam";
inline const qint64 kPolycamStoreId = 1634422317;
inline const QString kSignedInAppleId = QStringLiteral("buyer@example.com");

// A shown window that is ready to install: tools found, signed in, an
// iPhone selected and a loaded catalogue of two apps.
class InstallByIdTest : public WindowTest {
protected:
    using Access = ui::MainWindowTestAccess;

    void SetUp() override
    {
        installTools();
        m_window = makeWindow();
        m_access = std::make_unique<Access>(*m_window);
        // The first catalogue fetch finds no server; retried later, it would
        // take back the catalogue the tests set.
        access().catalogRetriesLeft() = 0;
        m_window->resize(1180, 760);
        m_window->show();
        // The first device refresh, which finds no device, must be over, and
        // so must the catalogue fetch.
        ASSERT_TRUE(waitFor(
            [this] {
                return access().refreshGeneration() > 0 && !access().deviceRefreshRunning()
                    && access().catalogGeneration() > 0 && !access().catalogLoading();
            },
            kestrun::test::kWorkWaitMs, [this] { return windowWork(access()); }));
        access().presencePollTimer()->stop();
        // So must the Apple Account page's first session check.
        ASSERT_TRUE(waitFor([this] { return !access().appleAccountView()->isBusy(); }, kestrun::test::kWorkWaitMs,
            [this] { return windowWork(access()); }));
        access().pages()->setCurrentWidget(access().dashboard());
        access().signedIn() = true;
        access().account() = kSignedInAppleId;
        selectDevice("iPhone", "iPhone15,2", "17.4");
        access().catalogLoaded() = true;
        access().catalogError().clear();
        access().setManualInstallStatusText(QString());
        m_window->setStatus(QString());
        access().appendExternalApp(kPolycamStoreId, QStringLiteral("Polycam"), kPolycam);
        access().appendExternalApp(284882215, QStringLiteral("Facebook"), "com.facebook.Facebook");
        // These tests are about the dialog: an update being applied holds the
        // install road back, so that nothing it starts outlives a test.
        access().updateApplying() = true;
    }

    void TearDown() override
    {
        if (QDialog* dialog = access().installByIdDialog())
            dialog->close();
        m_access.reset();
        m_window.reset();
    }

    Access& access() { return *m_access; }

    // The tools the window finds as it opens.
    virtual void installTools() { installRequiredTools(); }

    void selectDevice(const std::string& deviceClass, const std::string& productType, const std::string& osVersion)
    {
        access().selectedDeviceIdSlot() = "00008101-000A1B2C3D4E5F60";
        access().deviceInfoSlot() = DeviceInfo();
        access().deviceInfoSlot().udid = "00008101-000A1B2C3D4E5F60";
        access().deviceInfoSlot().deviceClass = deviceClass;
        access().deviceInfoSlot().productType = productType;
        access().deviceInfoSlot().osVersion = osVersion;
        access().updateInstallAvailability();
    }

    QDialog* openDialog()
    {
        access().installByIdButton()->click();
        QDialog* dialog = access().installByIdDialog();
        EXPECT_TRUE(dialog && QTest::qWaitForWindowExposed(dialog));
        return dialog;
    }

    // Types as a user does, so that the edit handlers run.
    void type(const QString& link, const QString& version = QString())
    {
        access().installByIdLink()->clear();
        QTest::keyClicks(access().installByIdLink(), link);
        access().installByIdVersion()->clear();
        QTest::keyClicks(access().installByIdVersion(), version);
    }

    QString status() { return access().manualInstallStatus()->text(); }

    std::unique_ptr<ui::MainWindow> m_window;
    std::unique_ptr<Access> m_access;
};

} // namespace kestrun::test

/*
 * Draws the dashboard's device card: picture, status, title, details, hint and trust button.
 * showDevice is the entry point both for a found device and for an error. It updates the selected
 * device id and info, then calls setDeviceConnected, which takes the look from deviceCardLook and
 * sets m_deviceConnected, and it finishes by refreshing the catalog and install availability. The
 * trust button and its wording follow m_trustDeviceId and m_appleTvFlag, which callers set before
 * calling showDevice.
 */
#include "app/device_card.h"
#include "app/main_window.h"
#include "ui/help_line.h"
#include "ui/help_mark.h"
#include "ui/split_short_and_help.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPushButton>

namespace kestrun::ui {

void MainWindow::setDeviceConnected(bool connected)
{
    // The look depends on whether a device is connected, whether the device or the last discovery
    // points to Apple TV, and whether a device is waiting for trust.
    const DeviceCardLook look
        = deviceCardLook(connected, m_deviceInfo.isAppleTV(), m_appleTvFlag, !m_trustDeviceId.isEmpty());
    if (m_devicePicture)
        m_devicePicture->setPixmap(devicePicture(look));
    if (m_deviceStatus) {
        const Theme& theme = activeTheme();
        m_deviceStatus->setText(look.status);
        m_deviceStatus->setStyleSheet(QStringLiteral("color:%1;background:transparent;font-weight:600;")
                                          .arg(connected ? theme.success : theme.warning));
    }
    setDeviceHint(look.hintHeadline, look.hintHelp);
    if (m_deviceDetails)
        m_deviceDetails->setVisible(connected);
    if (m_forceDetachButton)
        m_forceDetachButton->setVisible(true);
    m_deviceConnected = connected;
    updatePreparation();
}

void MainWindow::showDevice(const DeviceInfo& info, const QString& error)
{
    // On error the selected id and info are cleared first, so targetIsAppleTv turns false and the
    // title falls back to m_appleTvFlag.
    if (!error.isEmpty()) {
        m_selectedDeviceId.clear();
        m_deviceInfo = DeviceInfo();
        setDeviceConnected(false);
        if (m_deviceTitle)
            m_deviceTitle->setText(m_appleTvFlag ? QStringLiteral("Apple TV") : QStringLiteral("iPhone или iPad"));
        const bool trustNeeded = !m_trustDeviceId.isEmpty();
        if (m_trustButton) {
            applyTrustButtonWording();
            m_trustButton->setVisible(trustNeeded);
            m_trustButton->setEnabled(!m_trustRepairRunning);
        }
        // The state's own hint says more than these two errors would.
        if (!trustNeeded && error != QStringLiteral("iPhone или iPad не подключён.")) {
            const auto [headline, help] = splitShortAndHelp(error, deviceHeadlines());
            setDeviceHint(headline, help);
        }
        if (m_deviceDetails) {
            m_deviceDetails->clear();
            m_deviceDetails->hide();
        }
        // The apps of a device that is gone go with it.
        clearDeviceApps();
        setStatus(QString());
        applyCatalogForDevice();
        updateInstallAvailability();
        return;
    }

    // Another device's apps are not this one's: its own are read next.
    if (m_selectedDeviceId != info.udid)
        clearDeviceApps();
    m_selectedDeviceId = info.udid;
    m_deviceInfo = info;
    // A shown device is known by its own info, so the Apple TV flag from discovery is dropped.
    m_appleTvFlag = false;
    setDeviceConnected(true);
    // Cleared only after setDeviceConnected has built the look, so that look still sees any trust
    // id the outcome carried.
    m_trustDeviceId.clear();
    if (m_trustButton)
        m_trustButton->hide();
    if (m_deviceTitle)
        m_deviceTitle->setText(connectedDeviceTitle(info));
    if (m_deviceDetails) {
        m_deviceDetails->setText(deviceDetailsText(info));
        m_deviceDetails->show();
    }
    updatePreparation();
    setStatus(QString());
    applyCatalogForDevice();
    updateInstallAvailability();
}

void MainWindow::setDeviceHint(const QString& headline, const QString& help)
{
    if (!m_deviceHint)
        return;
    m_deviceHint->setText(headline);
    if (m_deviceHintHelp) {
        // The accessible name carries the headline, as in «Подробнее: …»; with no headline it is
        // just «Подробнее».
        m_deviceHintHelp->setAccessibleName(
            headline.isEmpty() ? QStringLiteral("Подробнее") : QStringLiteral("Подробнее: %1").arg(headline));
        m_deviceHintHelp->setHelpText(help);
    }
    // Keeps the help mark right after the new text.
    if (auto* line = qobject_cast<HelpLine*>(m_deviceHint->parentWidget()))
        line->fitLabel();
}

// An Apple TV is asked for pairing, an iPhone or iPad for trust again; showDevice calls this
// before it shows the button.
void MainWindow::applyTrustButtonWording()
{
    if (!m_trustButton)
        return;
    if (m_appleTvFlag) {
        m_trustButton->setText(QStringLiteral("Сопрячь с компьютером"));
        m_trustButton->setToolTip(QStringLiteral("Попросить Apple TV о сопряжении с этим компьютером. Если на экране "
                                                 "телевизора появится запрос, подтвердите его пультом"));
    } else {
        m_trustButton->setText(QStringLiteral("Доверять заново"));
        m_trustButton->setToolTip(QStringLiteral("Заново попросить у iPhone доверие к этому компьютеру: на телефоне "
                                                 "появится «Доверять?»"));
    }
}

} // namespace kestrun::ui

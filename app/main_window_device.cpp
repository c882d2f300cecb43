#include "app/main_window.h"

#include <QPushButton>

namespace kestrun::ui {

// Device discovery, the presence poll, forced detach and trust repair come
// with the device subsystem; until then the card keeps its first state.
void MainWindow::refreshDevice(bool /*automatic*/) {}

void MainWindow::pollDevicePresence() {}

void MainWindow::forceDetachDevice()
{
    reportNotReady(QStringLiteral("Принудительное отключение устройства"));
}

void MainWindow::restoreDetachedDevices()
{
    reportNotReady(QStringLiteral("Возврат отключённого устройства"));
}

void MainWindow::repairDeviceTrust()
{
    reportNotReady(QStringLiteral("Повторный запрос доверия"));
}

void MainWindow::runConnectStepAction()
{
    reportNotReady(QStringLiteral("Подключение устройства"));
}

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

// No device record exists yet, so no text needs the iPad wording.
QString MainWindow::withDevice(const QString& text) const
{
    return text;
}

bool MainWindow::targetIsAppleTv() const
{
    return false;
}

} // namespace kestrun::ui

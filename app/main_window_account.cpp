#include "app/main_window.h"

#include "account/apple_account_view.h"
#include "ui/setup_view.h"

namespace kestrun::ui {

// The sign-in channel comes with the Apple Account subsystem. Until then no
// channel is configured, no lease is ever held, and sign-in goes direct.
void MainWindow::leaseAppleLoginChannel(bool /*codeStep*/, const QString& /*appleId*/) {}

void MainWindow::closeAppleLoginLease(bool /*success*/, LeaseCloseReason /*reason*/, const QString& /*failCategory*/,
                                      const QString& /*failDetail*/)
{
}

void MainWindow::onAppleLoginFailed(const QString& failCategory, const QString& failDetail)
{
    closeAppleLoginLease(false, LeaseCloseReason::None, failCategory, failDetail);
}

void MainWindow::refreshAppleLoginChannel(std::function<void()> then)
{
    applyAppleLoginChannel();
    if (then)
        then();
}

void MainWindow::applyAppleLoginChannel()
{
    const bool channelInUse = m_appleLoginChannelEnabled;
    m_appleAccountView->setChannelInUse(channelInUse);
    m_setupView->setChannelInUse(channelInUse);
    updatePreparation();
}

} // namespace kestrun::ui

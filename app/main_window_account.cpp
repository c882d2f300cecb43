#include "account/apple_account_view.h"
#include "app/main_window.h"
#include "platform/http.h"
#include "platform/service_addresses.h"
#include "ui/setup_view.h"

#include <utility>

namespace kestrun::ui {

namespace {

// How long a held lease serves the same Apple Account.
constexpr std::chrono::seconds kAppleLoginLeaseLifetime { 600 };

} // namespace

void MainWindow::connectAppleLoginOutcomes()
{
    AppleAccountView* account = m_appleAccountView;
    const std::string refused(kChannelRefusedReason);
    const std::string unreachable(kChannelUnreachableReason);
    const std::string directRefused(kDirectRefusedReason);
    connect(account, &AppleAccountView::loginSucceeded, this, [this] { closeAppleLoginLease(true, {}, {}, {}); });
    connect(account, &AppleAccountView::loginFailed, this, &MainWindow::onAppleLoginFailed);
    connect(account, &AppleAccountView::loginChannelRefused, this, [this, refused](const QString& detail) {
        closeAppleLoginLease(false, refused, "sign_in_limited", detail.toStdString());
    });
    connect(account, &AppleAccountView::loginChannelUnreachable, this, [this, unreachable](const QString& detail) {
        closeAppleLoginLease(false, unreachable, {}, detail.toStdString());
    });
    connect(account, &AppleAccountView::loginChannelDropped, this,
        [this](const QString& detail) { closeAppleLoginLease(false, {}, {}, detail.toStdString()); });
    connect(account, &AppleAccountView::loginDirectRefused, this, [this, directRefused](const QString& detail) {
        closeAppleLoginLease(false, directRefused, {}, detail.toStdString());
    });
}

void MainWindow::refreshAppleLoginChannel(std::function<void()> then)
{
    inBackground(
        [guard = windowGuard(), url = serviceUrl(kAppleLoginConfigPath), then] {
            const HttpResponse response = getJson(url, {}, kAppleLoginConfigTimeoutSeconds);
            std::optional<AppleLoginChannel> channel;
            if (response.status == 200 && response.error.empty())
                channel = parseAppleLoginChannel(response.body);
            postToWindow(guard, [channel, then](MainWindow& window) {
                if (channel) {
                    window.m_appleLoginChannelEnabled = channel->proxyEnabled;
                    window.m_appleLoginDirectFirst = channel->directFirst;
                    window.m_appleLoginConfigKnown = true;
                }
                window.applyAppleLoginChannel();
                if (then)
                    then();
            });
        },
        then);
}

void MainWindow::applyAppleLoginChannel()
{
    const bool channelInUse = m_appleLoginChannelEnabled && !m_appleLoginDirectFirst;
    m_appleAccountView->setChannelInUse(channelInUse);
    if (m_setupView)
        m_setupView->setChannelInUse(channelInUse);
    updatePreparation();
}

void MainWindow::leaseAppleLoginChannel(bool codeStep, const QString& appleId)
{
    // The code step needs the password step's proxy, which the reuse rule
    // below gives it: same Apple ID, moments later.
    if (!m_appleLoginConfigKnown) {
        refreshAppleLoginChannel([this, codeStep, appleId] {
            if (m_appleLoginConfigKnown)
                leaseAppleLoginChannel(codeStep, appleId);
            else
                m_appleAccountView->proceedLogin(QString(), false);
        });
        return;
    }
    if (!m_appleLoginChannelEnabled) {
        closeAppleLoginLease(false, {}, {}, {});
        m_appleAccountView->proceedLogin(QString(), false);
        return;
    }

    const std::string hash = appleAccountHash(appleId.toStdString());
    if (m_appleLoginLease && m_appleLoginLeaseAccountHash == hash
        && m_appleLoginClock() - m_appleLoginLeaseTakenAt < kAppleLoginLeaseLifetime) {
        m_appleAccountView->proceedLogin(
            QString::fromStdString(m_appleLoginLease->proxyUrl), m_appleLoginLease->direct);
        return;
    }

    closeAppleLoginLease(false, {}, {}, {});
    const int generation = ++m_appleLoginLeaseGeneration;
    const std::string body = buildAppleLoginLeaseBody(
        hash, std::exchange(m_refusedLeaseId, {}), std::exchange(m_unreachableLeaseId, {}), {});
    inBackground(
        [guard = windowGuard(), url = serviceUrl(kAppleLoginLeasePath), body, hash, generation] {
            HttpResponse response;
            try {
                response = postJson(url, body, {}, kAppleLoginLeaseTimeoutSeconds);
            } catch (...) {
                response = HttpResponse();
            }
            postToWindow(guard, [response = std::move(response), hash, generation](MainWindow& window) {
                window.finishAppleLoginLease(response, hash, generation);
            });
        },
        [this, generation] {
            if (generation == m_appleLoginLeaseGeneration)
                m_appleAccountView->proceedLogin(QString(), false);
        });
}

void MainWindow::finishAppleLoginLease(const HttpResponse& response, const std::string& accountHash, int generation)
{
    const bool awaited = generation == m_appleLoginLeaseGeneration && m_appleAccountView->isAwaitingChannel();
    if (response.status != 200) {
        if (awaited)
            m_appleAccountView->proceedLogin(QString(), false);
        return;
    }
    std::optional<AppleLoginLease> lease = parseAppleLoginLease(response.body);
    if (!awaited) {
        // The server learns that nobody used it.
        if (lease)
            confirmAppleLoginLease(*lease, false, {}, {}, {});
        return;
    }
    if (!lease) {
        m_appleAccountView->proceedLogin(QString(), false);
        return;
    }
    m_appleLoginLease = std::move(lease);
    m_appleLoginLeaseAccountHash = accountHash;
    m_appleLoginLeaseTakenAt = m_appleLoginClock();
    m_appleAccountView->proceedLogin(QString::fromStdString(m_appleLoginLease->proxyUrl), m_appleLoginLease->direct);
}

void MainWindow::closeAppleLoginLease(
    bool success, const std::string& reason, const std::string& failCategory, const std::string& failDetail)
{
    std::string category = failCategory;
    std::string detail = failDetail;
    // A code rejected earlier on this lease is what a later plain failure
    // reports.
    if (!success && reason.empty() && category.empty()) {
        category = m_pendingLoginFailCategory;
        if (detail.empty())
            detail = m_pendingLoginFailDetail;
    }
    m_pendingLoginFailCategory.clear();
    m_pendingLoginFailDetail.clear();
    if (!m_appleLoginLease)
        return;
    const AppleLoginLease lease = *std::exchange(m_appleLoginLease, std::nullopt);
    if (reason == kChannelRefusedReason)
        m_refusedLeaseId = lease.leaseId;
    else if (reason == kChannelUnreachableReason)
        m_unreachableLeaseId = lease.leaseId;
    confirmAppleLoginLease(lease, success, reason, category, success ? std::string() : detail);
}

void MainWindow::confirmAppleLoginLease(const AppleLoginLease& lease, bool success, const std::string& reason,
    const std::string& failCategory, const std::string& failDetail)
{
    inBackground([url = serviceUrl(kAppleLoginConfirmPath),
                     body = buildAppleLoginConfirmBody(lease.leaseId, success, reason, failCategory,
                         failDetail)] { postJson(url, body, {}, kAppleLoginConfirmTimeoutSeconds); },
        {});
}

void MainWindow::onAppleLoginFailed(const QString& failCategory, const QString& failDetail)
{
    // A rejected code may be typed again on the same lease.
    if (failCategory == QLatin1String("code_rejected") && m_appleAccountView->codeStepPending()) {
        m_pendingLoginFailCategory = failCategory.toStdString();
        m_pendingLoginFailDetail = failDetail.toStdString();
        return;
    }
    closeAppleLoginLease(false, {}, failCategory.toStdString(), failDetail.toStdString());
}

} // namespace kestrun::ui

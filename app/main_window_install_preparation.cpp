/*
 * Downloads and checks the IPA before an install. startIpaPreparation opens a modal progress
 * dialog and runs an IpaPreparationSession. finishIpaPreparation tears both down and does one of
 * three things: sends a copy of the request with the prepared IPA back into the preflight, retries
 * once through the login channel, or reports the failure. The channel retry fetches a lease in the
 * background, and finishDownloadLease starts a new preparation through the lease's proxy; the next
 * finishIpaPreparation confirms that lease with its outcome. m_installCheckOrPreparationRunning
 * and m_preparationSession keep a second preparation from starting while one runs.
 */
#include "account/apple_account_view.h"
#include "account/ipatool_advice.h"
#include "app/install_preflight_context.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "platform/http.h"
#include "platform/service_addresses.h"
#include "prepare/ipa_cache.h"
#include "prepare/ipa_preparation_session.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QStyle>
#include <QTimer>
#include <algorithm>

namespace kestrun::ui {
namespace {

QString freshSignInAdvice()
{
    return QString::fromStdString(freshAppleSignInAdvice());
}

} // namespace

void MainWindow::startIpaPreparation(const InstallRequest& context, bool cacheAllowed)
{
    // Does nothing while closing, while any install step or session runs, or when the context is
    // null or already prepared.
    if (m_closing || m_installRunning || m_installCheckOrPreparationRunning || m_preparationSession || !context
        || context->prepared)
        return;
    m_installCheckOrPreparationRunning = true;
    updatePrimaryControls();
    updateInstallAvailability();

    const InstallPreflightContext& request = *context;
    const QString name = QString::fromStdString(request.app.name);
    // The dialog belongs to the window, and finishIpaPreparation closes it and schedules its
    // deletion.
    auto* dialog = new QProgressDialog(this);
    dialog->setWindowTitle(QStringLiteral("Подготовка приложения"));
    // The name comes from the catalogue, the device or the look-up: it is
    // shown as the text it is, never read as markup.
    auto* label = new QLabel(dialog);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(
        Qt::Alignment(dialog->style()->styleHint(QStyle::SH_ProgressDialog_TextLabelAlignment, nullptr, dialog)));
    dialog->setLabel(label);
    dialog->setLabelText(request.platform == 1 ? QStringLiteral("Загружаем и проверяем %1 для Apple TV.").arg(name)
                                               : QStringLiteral("Загружаем и проверяем %1.").arg(name));
    dialog->setCancelButtonText(QStringLiteral("Отмена"));
    // Range 0..0 shows a busy bar until a transfer size is known. A zero minimum duration and no
    // auto close or reset keep the dialog up until finishIpaPreparation ends it.
    dialog->setRange(0, 0);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    dialog->setMinimumWidth(460);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);

    auto* preparation = new IpaPreparationSession(this);
    m_preparationSession = preparation;
    connect(dialog, &QProgressDialog::canceled, preparation, &IpaPreparationSession::cancel);
    connect(preparation, &IpaPreparationSession::stageChanged, dialog, &QProgressDialog::setLabelText);
    connect(preparation, &IpaPreparationSession::transferChanged, dialog, [dialog](qint64 done, qint64 total) {
        // An unknown total leaves the busy bar as it is. Otherwise progress is in thousandths, for
        // example 30 of 120 MB gives 250, and std::min caps it at 1000 if done passes total.
        if (total <= 0)
            return;
        dialog->setRange(0, 1000);
        dialog->setValue(int(std::min(1000.0, double(done) * 1000.0 / double(total))));
    });
    connect(preparation, &IpaPreparationSession::completed, this,
        [this, context, cacheAllowed, dialog, preparation](
            const PreparedIpaPtr& prepared, const QString& failure, bool cancelled) {
            // Context and cacheAllowed travel with the callback, so the same request can be
            // rebuilt or retried.
            finishIpaPreparation(context, cacheAllowed, dialog, preparation, prepared, failure, cancelled);
        });

    IpaPreparationRequest asked;
    asked.ipatoolPath = QString::fromStdString(request.ipatoolPath);
    asked.inspectorPath = QString::fromStdString(request.inspectorPath);
    asked.storeId = request.app.storeId;
    asked.bundleId = QString::fromStdString(request.catalogueBundleId);
    asked.keychainPassphrase = QString::fromStdString(m_keychainPassphrase);
    // No settings file means the default, keep copies; one that cannot be
    // read keeps nothing, and the user is told so once.
    asked.useCache = shouldCache(cacheAllowed, storedKeepDownloadedCopies());
    if (asked.useCache)
        asked.account = m_account;
    asked.externalVersionId = QString::fromStdString(request.externalVersionId);
    asked.platform = request.platform;
    asked.deviceOsVersion = QString::fromStdString(request.deviceOsVersion);
    // An Apple TV downloads under the iPhone's name too.
    asked.deviceName = m_deviceInfo.isIPad() ? QStringLiteral("iPad") : QStringLiteral("iPhone");
    asked.proxy = QString::fromStdString(request.loginProxy);
    // The preparation takes the first item for the app itself and falls back
    // from there to its other App Store entries.
    if (!request.app.variants.empty())
        asked.variants.push_back({ asked.storeId, asked.bundleId });
    for (const AppVariant& variant : request.app.variants)
        asked.variants.push_back({ variant.storeId, QString::fromStdString(variant.bundleId) });

    // A request refused at once has been answered through completed()
    // already, and nothing is left to show.
    const QPointer<IpaPreparationSession> running = preparation;
    preparation->start(asked);
    // The dialog is shown only if the session is still working after start.
    if (running && running->isBusy())
        dialog->show();
}

void MainWindow::finishIpaPreparation(const InstallRequest& context, bool cacheAllowed, QProgressDialog* dialog,
    IpaPreparationSession* preparation, const PreparedIpaPtr& prepared, const QString& failure, bool cancelled)
{
    // Nothing late reaches either of them once they are apart.
    preparation->disconnect();
    dialog->disconnect(preparation);
    dialog->reset(); // also stops the timer that would show it
    dialog->close();
    dialog->deleteLater();
    // A newer session may already be stored, so only this one's slot is cleared.
    if (m_preparationSession == preparation)
        m_preparationSession = nullptr;
    preparation->deleteLater();
    m_installCheckOrPreparationRunning = false;
    updatePreparation();

    if (m_closing) {
        // The close this preparation held back goes on.
        QTimer::singleShot(0, this, [this] { close(); });
        return;
    }
    const bool failed = !prepared;
    // Both reasons are read before the deferred deletion takes effect, while the session is still
    // valid.
    const bool directRefusal = failed && !cancelled && preparation->isDirectRefusal();
    const bool freshSignIn = failed && !cancelled && preparation->needsFreshSignIn();
    // A lease from a channel retry is consumed once and confirmed with success or failure, the
    // refusal reason, and the failure detail.
    if (m_downloadLease) {
        const AppleLoginLease lease = *std::exchange(m_downloadLease, std::nullopt);
        confirmAppleLoginLease(lease, !failed, directRefusal ? std::string(kChannelRefusedReason) : std::string(), {},
            failed ? preparation->failureDetail().toStdString() : std::string());
    }

    if (prepared) {
        // The copy carries the prepared IPA and the bundle and store IDs the session actually
        // resolved, which may be a variant's. The preflight runs again against those IDs.
        auto next = std::make_shared<InstallPreflightContext>(*context);
        next->prepared = prepared;
        next->app.bundleId = prepared->bundleId.toStdString();
        next->app.storeId = prepared->storeId;
        requestInstallPreflight(next);
        return;
    }
    // The channel retry happens once per request, and only when the channel is enabled and an
    // account is signed in.
    if (directRefusal && !context->triedThroughChannel && m_appleLoginChannelEnabled && m_signedIn
        && !m_account.isEmpty()) {
        retryPreparationThroughChannel(context, cacheAllowed);
        return;
    }
    if (freshSignIn) {
        // The local session is dropped so nothing further runs under the refused sign-in.
        m_signedIn = false;
        m_account.clear();
        m_appleAccountView->forgetSessionAfterSignInRefusal();
        updatePreparation();
    }
    applyCatalogForDevice();
    updatePrimaryControls();
    updateInstallAvailability();

    QString text = failure;
    if (cancelled) {
        text = QStringLiteral("Подготовка отменена.");
    } else if (!freshSignIn && failure.contains(QStringLiteral("Apple Account")) && !m_account.isEmpty()
        && !failure.contains(m_account)) {
        text += QStringLiteral("\n\nСейчас выполнен вход: %1").arg(m_account);
    }
    showInstallAlert(text);

    // A cancel outside the queue shows no box. Inside the queue, it also stops the queue after
    // this item.
    if (freshSignIn) {
        requireFreshSignIn(text);
    } else if (m_cloudQueueItemRunning) {
        if (cancelled)
            m_cloudQueueStopAfterCurrent = true;
        cloudQueueItemFinished(false, text);
    } else if (!cancelled) {
        showNotice(QMessageBox::Warning, this, QStringLiteral("Не удалось подготовить приложение"), text);
    }
}

void MainWindow::showAppleSignInRequired(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Нужно заново войти в Apple ID"), text,
        QMessageBox::Ok | QMessageBox::Close, this);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("Войти"));
    box.button(QMessageBox::Close)->setText(QStringLiteral("Закрыть"));
    box.setDefaultButton(QMessageBox::Ok);
    // Returns unless Ok was pressed and the window is still open. The account view then opens on a
    // later event loop turn, after the box is gone.
    if (execMessageBox(box) != box.button(QMessageBox::Ok) || m_closing)
        return;
    // Once the box is gone.
    QTimer::singleShot(0, this, [this] {
        if (!m_closing)
            openAppleAccountView();
    });
}

// A queue item that needs a fresh sign-in stops the queue: every next item
// would ask Apple again under the same Apple ID.
void MainWindow::requireFreshSignIn(const QString& text)
{
    if (!m_cloudQueueItemRunning) {
        showAppleSignInRequired(text);
        return;
    }
    // m_cloudQueueSignInText keeps the text for the queue to use after it stops.
    m_cloudQueueStopAfterCurrent = true;
    m_cloudQueueSignInText = text;
    cloudQueueItemFinished(false, text);
}

void MainWindow::retryPreparationThroughChannel(const InstallRequest& context, bool cacheAllowed)
{
    // The flag is set again so no other install step starts while the lease request is in flight.
    m_installCheckOrPreparationRunning = true;
    updatePrimaryControls();
    showInstallAlert(QStringLiteral("Apple переспросила вход при скачивании. Повторяю через защищённый канал…"));
    const std::string body = buildAppleLoginLeaseBody(appleAccountHash(m_account.toStdString()), {}, {}, {});
    inBackground(
        [guard = windowGuard(), url = serviceUrl(kAppleLoginLeasePath), body, context,
            cacheAllowed] {
            std::optional<AppleLoginLease> lease;
            // Any transport error, non-200 status or exception leaves the lease empty, which
            // finishDownloadLease treats as needing a fresh sign-in.
            try {
                const HttpResponse response = postJson(url, body, {}, kAppleLoginLeaseTimeoutSeconds);
                if (response.error.empty() && response.status == 200)
                    lease = parseAppleLoginLease(response.body);
            } catch (...) {
                lease.reset();
            }
            postToWindow(guard, [lease, context, cacheAllowed](MainWindow& window) {
                window.finishDownloadLease(lease, context, cacheAllowed);
            });
        },
        [this] {
            // Takes the same path as a missing lease: clear the flag, ask for a fresh sign-in, and
            // refresh controls.
            m_installCheckOrPreparationRunning = false;
            requireFreshSignIn(freshSignInAdvice());
            applyCatalogForDevice();
            updatePrimaryControls();
            updateInstallAvailability();
        });
}

void MainWindow::finishDownloadLease(
    const std::optional<AppleLoginLease>& lease, const InstallRequest& context, bool cacheAllowed)
{
    m_installCheckOrPreparationRunning = false;
    // The lease is kept for finishIpaPreparation to confirm. The retry copy uses the lease's
    // proxy, is marked triedThroughChannel so a second refusal does not loop, and has prepared
    // cleared so startIpaPreparation does not return early.
    if (lease) {
        m_downloadLease = lease;
        auto retry = std::make_shared<InstallPreflightContext>(*context);
        retry->loginProxy = lease->proxyUrl;
        retry->triedThroughChannel = true;
        retry->prepared.reset();
        startIpaPreparation(retry, cacheAllowed);
        return;
    }
    requireFreshSignIn(freshSignInAdvice());
    applyCatalogForDevice();
    updatePrimaryControls();
    updateInstallAvailability();
}

} // namespace kestrun::ui

/*
 * Starts an install of one catalogue row and checks the device before anything is downloaded.
 * startSelectedInstall passes the table's current row to startResolvedInstall. That method drops
 * the request while other work runs, checks the row's Store ID against the shown catalogue again
 * and matches the catalogue's platform to the device. It then copies tool paths, device and
 * catalogue counters into a shared InstallPreflightContext. requestInstallPreflight raises the
 * busy flag and looks for an installed copy on a background thread, then delivers the result to
 * finishInstallPreflight on the application's thread. installPreflightContextMatches tells whether
 * the window still matches what the request saw.
 */
#include "account/apple_account_view.h"
#include "app/install_preflight_context.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "catalog/tv_catalog.h"
#include "device/goios_command.h"
#include "install/install_service.h"
#include "platform/device_command_runner.h"
#include "prepare/store_id_lookup.h"
#include "ui/setup_view.h"
#include "ui/theme.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMetaObject>
#include <QTableWidget>
#include <algorithm>

namespace kestrun::ui {
namespace {

// Time limits, in milliseconds, for the two device listings: 60 s for go-ios and 90 s for the
// inspector.
constexpr int kGoIosListingMs = 60000;
constexpr int kInspectorListingMs = 90000;
// 16 777 216 is 16 × 1024 × 1024, the cap passed to runDeviceCommand for each listing's output.
constexpr std::int64_t kListingCap = 16777216;

// A run counts only if it started, left no error text and exited with 0. A non-zero exit is
// discarded even when it printed a listing.
bool usable(const CommandResult& run)
{
    return run.started && run.error.empty() && run.exitCode == 0;
}

// Compares through QString without case, so "com.Example.App" and "com.example.app" count as the
// same bundle ID.
bool sameIgnoringCase(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// The app of the request as the device has it installed, asked on the job's
// thread. A listing that fails counts as "not there": the worker reads the
// device again before it installs.
std::optional<DeviceAppRecord> installedCopyOf(const InstallPreflightContext& context)
{
    const RecommendedApp& app = context.app;
    // The go-ios pass needs a catalogue bundle ID, a device and the go-ios path. Without any one
    // of them it is skipped.
    if (!app.bundleId.empty() && !context.udid.empty() && !context.goIosPath.empty()) {
        const CommandResult run
            = runDeviceCommand(context.goIosPath, installedAppsArguments(context.udid), kGoIosListingMs, kListingCap);
        if (usable(run)) {
            for (const DeviceAppRecord& record : parseDeviceApps(run.output)) {
                // Demoted records are passed over. The first record left whose bundle ID matches,
                // ignoring case, is returned.
                if (!record.demoted && sameIgnoringCase(record.bundleId, app.bundleId))
                    return record;
            }
        }
    }
    // Another App Store entry of the same app shows only in the inspector's
    // listing, which carries every app's Store ID.
    if (!app.variants.empty() && !context.udid.empty() && !context.inspectorPath.empty()) {
        // Runs only when the row has variants. Its result is returned whenever the inspector's
        // listing parsed, so an empty answer here ends the search.
        const CommandResult run = runDeviceCommand(
            context.inspectorPath, inspectorDeviceAppsArguments(context.udid), kInspectorListingMs, kListingCap);
        if (usable(run)) {
            const InspectorDeviceApps listing = parseInspectorDeviceApps(run.output);
            if (listing.ok)
                return findInstalledCatalogApp(app, listing.apps);
        }
    }
    // Reached when neither pass ran, neither listing was usable, or go-ios found no match and
    // there were no variants.
    return std::nullopt;
}

} // namespace

void MainWindow::startSelectedInstall()
{
    // Without a table the row is -1, which startResolvedInstall drops at its row bounds check.
    const int row = m_catalogTable ? m_catalogTable->currentRow() : -1;
    startResolvedInstall(row, catalogExternalVersionId(row).toStdString());
}

void MainWindow::startResolvedInstall(int row, const std::string& externalVersionId)
{
    // Returns without a message while the account view is busy or an update is being applied.
    if ((m_appleAccountView && m_appleAccountView->isBusy()) || m_updateApplying)
        return;
    // Not signed in: the sign-in view opens and no install starts. The user must ask again
    // afterwards.
    if (!m_signedIn) {
        openAppleAccountView();
        // A sign-in made for this install leads back to the dashboard.
        m_appleAccountOpenedByUser = false;
        return;
    }
    // Busy states end the request silently. The install button is already disabled in these
    // states, so nothing needs saying.
    if (m_installRunning || m_deviceRefreshRunning || (!m_appleTvCatalog && m_catalogLoading)
        || m_installCheckOrPreparationRunning)
        return;
    const auto refuse
        = [this](const QString& title, const QString& text) { showNotice(QMessageBox::Warning, this, title, text); };
    // The built-in Apple TV catalogue needs no loading.
    if (!m_appleTvCatalog && !m_catalogLoaded) {
        refuse(QStringLiteral("Каталог не проверен"),
            m_catalogError.isEmpty() ? QStringLiteral("Сначала обновите каталог, чтобы проверить выбранное приложение.")
                                     : catalogOutageText());
        return;
    }
    if (row < 0 || row >= int(m_shownCatalog.size()))
        return;

    // A copy of the row, so later changes to m_shownCatalog cannot alter the app this request
    // carries.
    const RecommendedApp app = m_shownCatalog[std::size_t(row)];
    // The row's own Store ID must resolve with status 0 to this same row. If it resolves to
    // another row or fails, the install is blocked.
    const StoreIdResolution resolution
        = resolveStoreId(std::to_string(app.storeId), m_shownCatalog, true, !m_inspectorPath.empty());
    if (resolution.status != 0 || resolution.rowIndex != row) {
        refuse(QStringLiteral("Каталог неоднозначен"),
            QStringLiteral("Выбранное приложение не прошло повторную проверку Store ID и Bundle ID. Установка "
                           "заблокирована до исправления каталога."));
        updateInstallAvailability();
        return;
    }
    // 1 stands for Apple TV only when a device is selected and reports itself as one; otherwise 0,
    // including with no device.
    const int platform = !m_selectedDeviceId.empty() && m_deviceInfo.isAppleTV() ? 1 : 0;
    // The catalogue on screen must be for the same platform, or the chosen row may not exist for
    // the device.
    if (platform != (m_appleTvCatalog ? 1 : 0)) {
        refuse(QStringLiteral("Каталог не совпадает с устройством"),
            QStringLiteral("Каталог на экране не для подключённого устройства. Нажмите «Обновить» и выберите "
                           "приложение заново."));
        updateInstallAvailability();
        return;
    }
    std::string versionId = externalVersionId;
    if (platform == 1) {
        // The Apple TV plan may replace the requested version ID, for example by filling it in
        // from the catalogue. A non-empty error stops the install.
        const AppleTvInstallPlan plan = planAppleTvInstall(app, externalVersionId, m_deviceInfo.osVersion);
        if (!plan.error.empty()) {
            refuse(QStringLiteral("Установка на Apple TV"), QString::fromStdString(plan.error));
            return;
        }
        versionId = plan.externalVersionId;
    }
    // missingRequirements returns text describing what is missing among ipatool, go-ios and the
    // device; empty text means all three are present.
    if (const std::string missing = missingRequirements({ m_ipatoolPath, m_goIosPath, m_selectedDeviceId });
        !missing.empty()) {
        refuse(QStringLiteral("Установка недоступна"), QString::fromStdString(missing));
        updateInstallAvailability();
        return;
    }
    // With no inspector the IPA cannot be checked, so the setup view opens with that failure
    // instead of a notice.
    if (m_inspectorPath.empty()) {
        openSetupView();
        m_setupView->showFailure(
            QStringLiteral("В комплекте отсутствует проверка IPA. Распакуйте полный архив новой версии «Кеструн»."));
        return;
    }

    // Shared because the background job, the queued reply and later steps all hold the same
    // context.
    auto context = std::make_shared<InstallPreflightContext>();
    context->row = row;
    context->app = app;
    // Kept apart from app so installPreflightContextMatches can tell whether the row at this index
    // still holds the same bundle ID.
    context->catalogueBundleId = app.bundleId;
    context->inspectorPath = m_inspectorPath;
    context->ipatoolPath = m_ipatoolPath;
    context->goIosPath = m_goIosPath;
    context->ideviceinstallerPath = m_ideviceInstallerPath;
    context->ideviceToolsPath = m_ideviceToolsPath;
    context->udid = m_selectedDeviceId;
    // The generation and apply count are snapshots. installPreflightContextMatches compares them
    // with the current values to notice a reloaded catalogue.
    context->catalogueGeneration = m_catalogGeneration;
    context->externalVersionId = versionId;
    context->platform = platform;
    context->deviceOsVersion = m_deviceInfo.osVersion;
    context->catalogueApplyCount = m_catalogApplyCount;
    requestInstallPreflight(context);
}

void MainWindow::requestInstallPreflight(const InstallRequest& context)
{
    // A second request while one is in flight, or while the window closes, is dropped. A null
    // context is ignored.
    if (m_closing || m_installRunning || m_installCheckOrPreparationRunning || m_preparationSession || !context)
        return;
    m_installCheckOrPreparationRunning = true;
    // Each request gets a new number, which travels with the answer to finishInstallPreflight.
    const std::uint64_t generation = ++m_preflightGeneration;

    updatePrimaryControls();
    const QString device = context->platform == 1 ? QStringLiteral("Apple TV") : withDevice(QStringLiteral("iPhone"));
    setStatus(QStringLiteral("Проверяю %1 перед установкой…").arg(device));
    m_preflightStatus
        = QStringLiteral("«%1»: смотрю, нет ли его уже на %2…").arg(QString::fromStdString(context->app.name), device);
    showInstallStatus(mutedTextStyle(), m_preflightStatus);
    updateInstallAvailability();

    // The first callback runs on the background thread. The second one reports that the job could
    // not be started, with no record.
    inBackground(
        [guard = windowGuard(), context, generation] {
            // Runs off the GUI thread; it only reads the context and runs external listings.
            std::optional<DeviceAppRecord> installed = installedCopyOf(*context);
            // Delivered while the window closes too: the answer still owns
            // the busy flag.
            if (QCoreApplication* application = QCoreApplication::instance()) {
                // Posted to the application object with a queued connection, so the reply runs on
                // the application's thread, not the worker's.
                QMetaObject::invokeMethod(
                    application,
                    [guard, context, generation, installed = std::move(installed)] {
                        // The guard yields null once the window is gone, and then nothing is
                        // called.
                        if (MainWindow* window = guard->data())
                            window->finishInstallPreflight(context, QString(), generation, installed);
                    },
                    Qt::QueuedConnection);
            }
        },
        [this, context, generation] {
            finishInstallPreflight(
                context, QStringLiteral("Не удалось запустить фоновую проверку устройства."), generation, std::nullopt);
        });
}

bool MainWindow::installPreflightContextMatches(const InstallPreflightContext& context) const
{
    // The row: still there, still this app, in the catalogue the request saw.
    if (context.row < 0 || context.row >= int(m_shownCatalog.size()))
        return false;
    const RecommendedApp& row = m_shownCatalog[std::size_t(context.row)];
    if (row.bundleId != context.catalogueBundleId)
        return false;
    const bool appleTv = context.platform == 1;
    // The strict catalogue check applies only when the same catalogue is still applied and of the
    // same kind. For iPhone it must also be loaded, idle and of the same generation.
    const bool checkCatalogue = m_catalogApplyCount == context.catalogueApplyCount && appleTv == m_appleTvCatalog
        && (appleTv || (m_catalogLoaded && !m_catalogLoading && m_catalogGeneration == context.catalogueGeneration));
    const auto resolvesToRow = [&](std::int64_t storeId) {
        const StoreIdResolution resolution
            = resolveStoreId(std::to_string(storeId), m_shownCatalog, checkCatalogue, !context.inspectorPath.empty());
        return resolution.status == 0 && resolution.rowIndex == context.row;
    };
    // The request's Store ID must still lead to the same row.
    bool rowHolds = resolvesToRow(context.app.storeId);
    if (!rowHolds && context.app.storeId > 0) {
        // An IPA prepared from another App Store entry of the same row.
        const auto variant = std::find_if(row.variants.begin(), row.variants.end(),
            [&](const AppVariant& candidate) { return candidate.storeId == context.app.storeId; });
        // Example: row Store ID 100 with a variant 200. A request for 200 fails
        // resolvesToRow(200), finds the variant, then holds if 100 still resolves to the row.
        rowHolds = variant != row.variants.end() && resolvesToRow(row.storeId);
    }
    if (!rowHolds)
        return false;

    // The tools, the device and the sign-in.
    if (context.ipatoolPath != m_ipatoolPath || context.goIosPath != m_goIosPath || context.udid != m_selectedDeviceId
        || context.inspectorPath != m_inspectorPath || context.udid.empty())
        return false;
    // Each of the three tool paths must still be a regular file on disk.
    for (const std::string* path : { &context.ipatoolPath, &context.goIosPath, &context.inspectorPath }) {
        if (!QFileInfo(QString::fromStdString(*path)).isFile())
            return false;
    }
    if (!m_signedIn || (m_appleAccountView && m_appleAccountView->isBusy()) || m_deviceRefreshRunning)
        return false;
    if ((m_deviceInfo.isAppleTV() ? 1 : 0) != context.platform)
        return false;
    // On Apple TV the OS version must be unchanged, because the version plan was made for it.
    if (appleTv && m_deviceInfo.osVersion != context.deviceOsVersion)
        return false;

    // The prepared IPA, once there is one, is still this app's.
    const PreparedIpaPtr& prepared = context.prepared;
    // With no prepared IPA yet this passes. Otherwise the IPA needs storage, the same Store ID and
    // the same bundle ID, compared here with case.
    return !prepared
        || (prepared->storage && prepared->storeId == context.app.storeId
            && prepared->bundleId.toStdString() == context.app.bundleId);
}

} // namespace kestrun::ui

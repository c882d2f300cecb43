#pragma once

#include "account/apple_login_channel.h"
#include "app/preparation_row_widgets.h"
#include "catalog/app_artwork.h"
#include "catalog/recommended_apps.h"
#include "catalog/recommended_catalog_fetch.h"
#include "device/device_apps.h"
#include "device/device_info.h"
#include "device/usbmux.h"
#include "platform/process_killer.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAction;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTableWidget;
class QThread;
class QTimer;
class QUrl;

class InstallCancellation;
struct InstallPreflightContext;

namespace kestrun {
struct HttpResponse;
struct InstalledApp;
} // namespace kestrun

namespace kestrun::ui {

class AppleAccountView;
class ClickableRow;
class DownloadedCopiesCard;
class HelpLine;
class HelpMark;
class InstallView;
class IpaPreparationSession;
class SetupView;
class UpdateSession;
class UpdateView;
struct DeviceAppLists;
struct DeviceDiscoveryOutcome;
struct PreparedIpa;
using PreparedIpaPtr = std::shared_ptr<PreparedIpa>;

// The program's one window and its one controller. It owns the page stack,
// every screen and every session; screens only emit requests, which
// buildInterface() connects to the handlers here.
//
// The class is one, its code is split by feature:
//   main_window.cpp             frame, state, pages, control gating
//   main_window_background.cpp  the background runner
//   main_window_layout.cpp      the dashboard, the pages, the wiring, layout modes
//   main_window_readiness.cpp   the readiness card
//   main_window_tools.cpp       tool discovery and the setup page's actions
//   main_window_device.cpp      device refresh, presence poll
//   main_window_device_card.cpp the device card
//   main_window_trust.cpp       trust repair, forced detach and restore
//   main_window_account.cpp     Apple Account sign-in channel
//   main_window_catalog.cpp     catalogue
//   main_window_device_apps.cpp the device's installed and offloaded apps
//   main_window_install*.cpp    the install road
//   main_window_install_queue.cpp  the install-all queue
//   main_window_update.cpp      self-update
//   main_window_downloaded_copies.cpp  the keep-copies choice
//   main_window_header.cpp      theme switch, support, site links, refresh-all
//   main_window_closing.cpp     closing and external links
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(bool processJobActive);
    ~MainWindow() override;

    // Runs work on a thread of its own and counts it as a running job until
    // its completion reaches the GUI thread. work must not touch the window:
    // it captures copies and posts its results with postToWindow(). onFailure
    // (may be empty) runs on the GUI thread when work threw or the thread
    // could not start, and only while the window is open.
    void inBackground(std::function<void()> work, std::function<void()> onFailure);

    // What a job carries to reach the window: empty once the window is gone.
    using WindowGuard = std::shared_ptr<const QPointer<MainWindow>>;
    WindowGuard windowGuard();
    // Posts apply to the GUI thread; it runs only while the window exists and
    // is not closing.
    static void postToWindow(const WindowGuard& guard, std::function<void(MainWindow&)> apply);
    // The same for a kind of request that a newer one supersedes: apply also
    // needs the window's generation counter to still hold the value the
    // request started with.
    static void postToWindow(const WindowGuard& guard, std::uint64_t MainWindow::*generation,
        std::uint64_t startedGeneration, std::function<void(MainWindow&)> apply);

    void setStatus(const QString& text);

    // Self-update hand-over from the start-up options.
    void announceUpdated(qint64 previousBuild);
    void openUpdateOnStart();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class MainWindowTestAccess;

    // --- frame (main_window.cpp)
    void returnToDashboard();
    void openAppleAccountView();
    void openSetupView();
    void updatePrimaryControls();
    void showPage(QWidget* page);
    // The start-up work that waits for the first page to be drawn.
    void continueStart();
    void startUpdateCheckOnTimer();

    // --- background runner (main_window_background.cpp)
    static void completeJob(const WindowGuard& guard, bool failed, const std::function<void()>& onFailure);

    // --- layout (main_window_layout.cpp)
    void buildInterface();
    void rebuildInterface();
    QWidget* buildDashboard();
    QWidget* buildHeader();
    QWidget* buildCatalogCard();
    QWidget* buildSideColumn();
    QWidget* buildDeviceCard();
    void buildPages();
    // The pages built on first use; the dashboard also right after the first
    // page is drawn.
    QWidget* dashboardPage();
    InstallView* installView();
    UpdateView* updateView();
    void connectPages();
    void selectCatalogPage(int page);
    void setChipLabel(QPushButton* chip, const QString& emoji, const QString& label, const QString& brief);
    void refreshChipLabels();
    // A warning mark on the catalogue's chips, with the failure in their tool
    // tip; an empty failure takes it away.
    void markCatalogueChips(const QString& failure);
    void applyLayoutMode();
    void adaptWidgetsToLayout();
    void fitSegmentRow();

    // --- readiness card (main_window_readiness.cpp)
    QWidget* buildReadinessCard();
    void updatePreparation();
    bool firstInstallDone() const;
    void markFirstInstallDone();
    void collapseOnboarding();
    void reopenOnboarding();
    void onAppleAccountBusyChanged();
    void onAppleAccountChanged(bool signedIn, const QString& account);
    void onSignedInByLogin();

    // --- tools (main_window_tools.cpp)
    void findTools();
    void recheckTools();
    void finishSetup();
    void maybeAutoRepairTools();
    void repairTools(bool automatic);
    // A tools repair's files are in place: remembers whether this build's
    // automatic repair thereby brought a missing ipatool back.
    void noteToolsRepairSwappedIn(bool placedIpatool);
    void runToolsRowAction();
    void openToolsFolder();
    void openIpatoolPage();
    void openWindowsSecurity();
    void openAppleDevicesPage();
    bool requiredToolsFound() const;

    // --- device (main_window_device.cpp)
    void refreshDevice(bool automatic);
    void applyDeviceOutcome(const DeviceDiscoveryOutcome& outcome);
    void failDeviceRefresh(std::uint64_t generation);
    void rememberDeviceCandidates(const std::vector<std::string>& listed, const std::vector<std::string>& kept);
    void pollDevicePresence();
    void finishDevicePoll(const std::optional<ConnectionTypeMap>& types);
    // Device wording: what the current device is called and what it installs.
    QString withDevice(const QString& text) const;
    bool targetIsAppleTv() const;
    DevicePlatform targetPlatform() const;
    QString appleTvTitle() const;
    QString deviceWord() const;

    // --- trust repair and forced detach (main_window_trust.cpp)
    void repairDeviceTrust();
    void finishTrustRepair(bool paired, const QString& message, bool appleTv);
    void failTrustRepair();
    void runConnectStepAction();
    void forceDetachDevice();
    void restoreDetachedDevices();

    // --- device card (main_window_device_card.cpp)
    void setDeviceConnected(bool connected);
    void showDevice(const DeviceInfo& info, const QString& error);
    void setDeviceHint(const QString& headline, const QString& help);
    void applyTrustButtonWording();

    // --- Apple Account sign-in channel (main_window_account.cpp)
    void connectAppleLoginOutcomes();
    void refreshAppleLoginChannel(std::function<void()> then);
    void applyAppleLoginChannel();
    // The Apple Account page's channel provider: answers it through
    // AppleAccountView::proceedLogin, at once or when the lease arrives.
    void leaseAppleLoginChannel(bool codeStep, const QString& appleId);
    void finishAppleLoginLease(const HttpResponse& response, const std::string& accountHash, int generation);
    // Reasons and categories are the server's words ("channel_refused", ...).
    void closeAppleLoginLease(
        bool success, const std::string& reason, const std::string& failCategory, const std::string& failDetail);
    void confirmAppleLoginLease(const AppleLoginLease& lease, bool success, const std::string& reason,
        const std::string& failCategory, const std::string& failDetail);
    void onAppleLoginFailed(const QString& failCategory, const QString& failDetail);

    // The last configuration read (m_appleLoginChannelEnabled holds its
    // proxy flag), the held sign-in lease, and what the next lease request
    // and confirmation report. GUI thread only.
    bool m_appleLoginConfigKnown = false;
    bool m_appleLoginDirectFirst = false;
    std::optional<AppleLoginLease> m_appleLoginLease;
    std::string m_appleLoginLeaseAccountHash;
    std::chrono::steady_clock::time_point m_appleLoginLeaseTakenAt {};
    int m_appleLoginLeaseGeneration = 0;
    std::string m_pendingLoginFailCategory;
    std::string m_pendingLoginFailDetail;
    std::string m_refusedLeaseId;
    std::string m_unreachableLeaseId;
    // The clock a held lease's lifetime is measured by; tests move it on.
    std::function<std::chrono::steady_clock::time_point()> m_appleLoginClock
        = [] { return std::chrono::steady_clock::now(); };

    // --- catalogue and device apps (main_window_catalog.cpp)
    void refreshRecommended();
    void applyCatalogFilter();
    void updateCatalogSubtitle();
    void applyCatalogForDevice();
    QString catalogExternalVersionId(int row) const;
    // The recommended catalogue's fetch and the table that shows it or the
    // built-in Apple TV catalogue.
    void applyRecommendedFetch(const RecommendedCatalogFetch& fetch);
    void showRecommended(const std::vector<RecommendedApp>& rows);
    void showRecommendedFailure(const QString& text);
    void fillCatalogTable(const std::vector<RecommendedApp>& rows);
    void fillRecommendedRow(int row, const RecommendedApp& app);
    // The install buttons of the catalogue rows in view and near it; the
    // others get theirs when scrolled to.
    void addCatalogRowActionsInView();
    int rowActionColumnWidth() const;
    // The row's button in a table's last (action) column, right-aligned.
    static QPushButton* addRowAction(QTableWidget* table, int row, const QString& text);
    // The catalogue's failure in words a user can act on.
    QString catalogOutageText() const;
    void holdForCatalog(QPushButton* install);
    // What the outage means for the install by number, short: the status
    // line beside it already names the outage.
    static QString numberCheckOutageText();
    int appendExternalApp(qint64 storeId, const QString& name, const std::string& bundleId);
    // The Рекомендуем and Банки chips count the rows shown, appended ones too.
    void countCatalogueChips();
    // App Store icons of the shown rows (main_window_artwork.cpp).
    void loadArtwork();
    void applyArtwork(qint64 storeId);

    std::vector<RecommendedApp> m_serverCatalog; // rows of the last successful fetch
    bool m_catalogLoaded = false;
    QString m_catalogError;
    int m_catalogRetriesLeft = 2; // automatic retries left after transport failures
    int m_catalogRetryDelayMs = 4000;
    std::vector<RecommendedApp> m_shownCatalog; // one element per catalogue table row
    std::uint64_t m_catalogApplyCount = 0; // moved by every switch to or from the Apple TV catalogue
    bool m_artworkJobRunning = false;
    // Seconds since the epoch for the artwork misses; tests move it.
    std::function<qint64()> m_artworkClock = [] { return QDateTime::currentSecsSinceEpoch(); };
    std::function<std::optional<std::string>(qint64)> m_curatedArtworkUrl = curatedArtworkUrl;

    // --- the device's installed and offloaded apps (main_window_device_apps.cpp)
    // A read of both lists in the background. Its result counts only while
    // m_installedAppsGeneration still holds the value the read took: a newer
    // read, the device refresh, forced detach and every install launch move
    // it on.
    void refreshInstalledApps();
    void applyDeviceAppLists(const DeviceAppLists& lists);
    void showInstalledApps(const std::vector<kestrun::InstalledApp>& apps);
    // Forced detach empties the offloaded page with an empty list and a
    // negative count.
    void showCloudApps(
        const std::vector<DeviceAppRecord>& records, const QString& error, int appCount, const QString& note);
    void fillCloudRow(int row, const DeviceAppRecord& app);
    // Both lists and their chips emptied: no device, or another one, whose
    // apps are still to be read.
    void clearDeviceApps();
    // Hands the offloaded app of that row to the install road.
    void restoreCloudApp(int row);
    // Text and tone (a colour token such as "%muted%") of the offloaded
    // page's note line; its help stays.
    void setOffloadedNote(const QString& text, const QString& colourToken);

    // --- install road
    // Request and preflight (main_window_install.cpp), outcome, confirmation
    // and launch (main_window_install_launch.cpp), IPA preparation and its
    // retry through the sign-in channel (main_window_install_preparation.cpp),
    // readiness (main_window_install_availability.cpp).
    using InstallRequest = std::shared_ptr<const InstallPreflightContext>;
    void startSelectedInstall();
    void startResolvedInstall(int row, const std::string& externalVersionId);
    void requestInstallPreflight(const InstallRequest& context);
    bool installPreflightContextMatches(const InstallPreflightContext& context) const;
    void finishInstallPreflight(const InstallRequest& context, const QString& error, std::uint64_t generation,
        const std::optional<DeviceAppRecord>& installed);
    // Every end of the road before the launch: the release, and the release
    // with an explained failure.
    void releaseInstallRoad();
    void failInstallRoad(const QString& title, const QString& text);
    // The confirmation box's question, informative and detailed texts.
    struct InstallConfirmation {
        QString question;
        QString informative;
        QString details;
    };
    QString installAccountWarning(const InstallPreflightContext& context) const;
    InstallConfirmation installConfirmation(const InstallPreflightContext& context) const;
    bool confirmInstall(const InstallConfirmation& confirmation);
    void launchInstall(const InstallRequest& context);
    void finishInstallWorker(int platform, bool installed, bool cancelled, const QString& message);
    void endInstallThread(const QPointer<QThread>& thread);
    void requestInstallCancellation();
    void startIpaPreparation(const InstallRequest& context, bool cacheAllowed);
    void finishIpaPreparation(const InstallRequest& context, bool cacheAllowed, QProgressDialog* dialog,
        IpaPreparationSession* preparation, const PreparedIpaPtr& prepared, const QString& failure, bool cancelled);
    void showAppleSignInRequired(const QString& text);
    void retryPreparationThroughChannel(const InstallRequest& context, bool cacheAllowed);
    void finishDownloadLease(
        const std::optional<AppleLoginLease>& lease, const InstallRequest& context, bool cacheAllowed);
    // The sign-in box, or the end of the running queue item and the box
    // once the queue has stopped.
    void requireFreshSignIn(const QString& text);
    void updateInstallAvailability();
    QString installBlockingReason(bool toolsReady) const;
    QString appleAccountReminder(DevicePlatform platform) const;
    static QString foreignAppleId(const QString& ipaAppleId, const QString& signedInAppleId);

    // The preflight generation: a newer preflight voids the answer of an
    // older one.
    std::uint64_t m_preflightGeneration = 0;
    // The install line's text while the device is asked for the app; it
    // goes when the answer comes.
    QString m_preflightStatus;
    QThread* m_installThread = nullptr;
    std::shared_ptr<InstallCancellation> m_installCancellation;
    // What the worker reported, for the end of its thread.
    bool m_lastInstallInstalled = false;
    QString m_lastInstallMessage;
    // The sign-in channel lease a retried download runs through; confirmed
    // and dropped when that preparation ends.
    std::optional<AppleLoginLease> m_downloadLease;
    // A confirmation box left open longer than this sends the request
    // through its checks again; tests move the clock on.
    std::chrono::milliseconds m_confirmationLimit { 60000 };
    std::function<std::chrono::steady_clock::time_point()> m_confirmationClock
        = [] { return std::chrono::steady_clock::now(); };

    // --- install-all queue (main_window_install_queue.cpp): the offloaded
    // apps handed to the install road one at a time after one confirmation.
    // The road reads the running item, writes its foreign Apple ID and
    // reports its end through cloudQueueItemFinished.
    struct CloudQueueItem {
        qint64 storeId = 0;
        std::string bundleId;
        std::string name;
        int state = 0; // 0 waiting, 1 installing, 2 installed, 3 failed
        QString message; // the failure
        QString foreignAppleId; // the IPA's Apple ID when it is not the signed-in one
    };
    void startInstallAllCloudApps();
    void confirmCloudQueue();
    void startNextCloudQueueItem();
    void cloudQueueItemFinished(bool ok, const QString& message);
    void stopCloudQueueAfterCurrent();
    void finishCloudQueue();
    void updateInstallAllBar();
    void refreshInstallQueueView(bool finished);
    void setCloudQueueInfo(const QString& text);
    std::vector<CloudQueueItem> m_cloudQueue;
    std::size_t m_cloudQueueIndex = 0;
    bool m_cloudQueueActive = false; // the queue runs
    bool m_cloudQueueItemRunning = false; // the item at m_cloudQueueIndex is on the install road
    bool m_cloudQueueStopAfterCurrent = false;
    int m_cloudQueueInstalled = 0;
    int m_cloudQueueFailed = 0;
    QString m_cloudQueueSignInText; // Apple asked for a fresh sign-in during an item
    QString m_cloudQueueStopReason; // an Apple TV took the place of the queue's device
    std::string m_cloudQueueDeviceId; // the device whose offloaded apps were queued

    // --- self-update (main_window_update.cpp)
    void openUpdateView();
    void applyDownloadedUpdate(const QString& archivePath, qint64 build);
    void finishSelfUpdate(const QString& error, const QString& newExe, bool placedIpatool);
    bool launchUpdatedCopy(const QString& exe);
    void presentUpdateFailure(const QString& text);
    void onUpdateAvailable(const QString& version, qint64 build);
    void openUpdateFolder(const QString& folder);
    void toolsRepairChanged();
    void removeUpdateLeftoversOnTimer();
    // Before the window shows and before any clean-up: an update cut short
    // is undone or finished, and the user is told.
    void finishInterruptedUpdate();
    // Start-up delays (ms) of the automatic update check and of the removal
    // of update leftovers; static, so that tests can shorten them before a
    // window exists.
    static int s_updateCheckDelayMs;
    static int s_updateLeftoversDelayMs;
    // Ends the program once the updated copy has started; empty means
    // QCoreApplication::exit(0). Tests replace it.
    std::function<void()> m_quitForRelaunch;

    // --- keep-copies choice (main_window_downloaded_copies.cpp)
    void onCacheModeChanged(bool keepCopies);
    bool storedKeepDownloadedCopies();
    bool m_unreadableSettingsTold = false;

    // --- install by ID (main_window_install_by_id.cpp, main_window_bundle_lookup.cpp)
    // One readiness pill of the dialog: tools, Apple Account, catalogue, device.
    struct ReadinessPillWidgets {
        QFrame* frame = nullptr;
        QLabel* icon = nullptr;
        QLabel* label = nullptr;
    };
    void openInstallByIdDialog();
    void installByStoreId();
    void continueInstallByStoreId(const std::string& input, const std::string& externalVersionId,
        const std::string& bundleId, const QString& name);
    // The dialog's share of updateInstallAvailability: its fields, its
    // button's tooltip, pills, hint and button.
    void refreshInstallByIdDialog(
        bool toolsReady, bool catalogueReady, bool readyToInstall, const QString& blockingReason);
    void updateInstallByIdDialog(bool toolsReady, bool catalogueReady, bool readyToInstall);
    void fitInstallByIdDialog();
    // The dashboard's install status line and its copy in the open dialog;
    // callers set the line's colour first.
    void setManualInstallStatusText(const QString& text);
    void showInstallStatus(const QString& styleSheet, const QString& text);
    // The same in the accent colour: a refusal or a failure.
    void showInstallAlert(const QString& text);
    void forgetInstallByIdDialog();
    void lookupBundleAndInstall(const std::string& bundleId, const std::string& externalVersionId);

    QDialog* m_installByIdDialog = nullptr;
    QLineEdit* m_installByIdLink = nullptr;
    QLineEdit* m_installByIdVersion = nullptr;
    QLabel* m_installByIdHint = nullptr;
    QLabel* m_installByIdStatus = nullptr;
    QLabel* m_installByIdTvNote = nullptr;
    HelpMark* m_installByIdTvHelp = nullptr;
    QPushButton* m_installByIdInstall = nullptr;
    ReadinessPillWidgets m_installByIdPills[4];
    // An App Store look-up of a bundle identifier runs; it outlives the dialog.
    bool m_bundleLookupRunning = false;

    // --- header actions (main_window_header.cpp)
    void toggleTheme();
    void showSupport();
    void refreshAll();
    void openWebsite();
    void openMakerSite();
    static QString websiteHost();
    bool updateWorkRunning() const;

    // --- closing and external links (main_window_closing.cpp)
    bool openExternalTarget(const QUrl& url);
    void askToForceClose();
    void runExitCheck(bool afterForcedInstallExit);

    // Tool paths (UTF-8, empty when not found) and the ipatool keychain pass
    // phrase (empty until first obtained).
    std::string m_ipatoolPath;
    std::string m_goIosPath;
    std::string m_ideviceInstallerPath;
    std::string m_ideviceToolsPath;
    std::string m_ideviceIdPath;
    std::string m_inspectorPath;
    std::string m_keychainPassphrase;

    // State that the features read; GUI thread only.
    bool m_installRunning = false;
    bool m_installCheckOrPreparationRunning = false;
    IpaPreparationSession* m_preparationSession = nullptr;
    bool m_deviceRefreshRunning = false;
    bool m_appleAccountOpenedByUser = false;
    bool m_signedIn = false;
    QString m_account;
    int m_backgroundJobs = 0;
    // Stands in for a system that cannot start another thread.
    bool m_backgroundStartRefused = false;
    bool m_closing = false;
    // Until the start-up work has run; the window's first exposure lets it run.
    bool m_startPending = true;
    // How long a shown window that is never drawn (minimised) holds it back.
    static int s_startPaintWaitMs;
    const bool m_processJobActive;
    // How long a closed window waits for background jobs, and for an install
    // after a forced exit, before the process ends anyway.
    int m_backgroundExitGraceMs = 3000;
    int m_installExitGraceMs = 10000;
    // The program that opens links outside the process job: this program
    // itself, in its link-opening mode.
    QString m_linkOpenerProgram;
    bool m_updateApplying = false;
    UpdateSession* m_toolsRepairSession = nullptr;
    bool m_toolsRepairPending = false;
    bool m_autoRepairTried = false;
    // The tools repair under way is this run's automatic one, started while
    // ipatool was missing.
    bool m_autoRepairRestoresIpatool = false;
    // The status line of the last failed tools repair, until the tools are found.
    QString m_toolsRepairFailure;
    bool m_antivirusSuspected = false;
    std::shared_ptr<std::atomic<bool>> m_trustCancel;
    bool m_appleLoginChannelEnabled = false;
    bool m_catalogLoading = false;
    std::uint64_t m_catalogGeneration = 0;
    // The device's offloaded apps as last shown; row i of the offloaded table.
    std::vector<DeviceAppRecord> m_offloadedApps;

    // Device state that the dashboard shows. Sets and lists of devices hold
    // normalized UDIDs; the selected and trust identifiers are as go-ios
    // listed them.
    std::string m_selectedDeviceId;
    DeviceInfo m_deviceInfo;
    bool m_deviceConnected = false;
    bool m_appleTvFlag = false;
    bool m_appleTvCatalog = false;
    bool m_trustRepairRunning = false;
    QString m_trustDeviceId;
    std::set<std::string> m_hiddenDevices;
    std::vector<std::string> m_deviceCandidates;

    // Device discovery: the refresh generation (advanced by every refresh and
    // by forced detach), the installed-app listings' generation, shared with
    // their jobs, and what the presence poll decides by.
    std::uint64_t m_refreshGeneration = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> m_installedAppsGeneration
        = std::make_shared<std::atomic<std::uint64_t>>(0);
    qint64 m_lastAutomaticRefreshMs = 0;
    qint64 m_autoRetryWindowStartMs = 0; // 0: closed
    int m_autoRetriesInWindow = 0;
    // Milliseconds since the epoch for the poll's retries; tests move it.
    std::function<qint64()> m_deviceClock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    bool m_autoRetryWanted = false;
    std::optional<std::set<std::string>> m_usbBaseline;
    bool m_pollInFlight = false;

    // Presence poll and device timings (ms): poll interval, the poll's
    // minimum gap, its retry window, the chosen device's and each probe's
    // `ios info` time-out.
    QTimer* m_presencePollTimer = nullptr;
    int m_pollIntervalMs = 3000;
    int m_pollMinimumGapMs = 5000;
    // The poll asks usbmuxd only; a slower answer is no answer.
    int m_pollQueryBudgetMs = 1500;
    // Each retry in a window waits twice as long as the one before, up to
    // this: a device go-ios cannot read costs a go-ios run now and then, not
    // one every other poll.
    int m_pollLongestGapMs = 30000;
    int m_pollRetryWindowMs = 180000;
    int m_deviceInfoTimeoutMs = 30000;
    int m_probeInfoTimeoutMs = 5000;
    // The pause before the refresh asks go-ios for its list a second time.
    int m_listRetryDelayMs = 1500;

    // Trust repair: how long tries may start, the pause between them and
    // the clock the deadline is read against.
    std::chrono::milliseconds m_trustDeadline { 120000 };
    std::chrono::milliseconds m_trustPause { 2000 };
    std::function<std::chrono::steady_clock::time_point()> m_trustClock = std::chrono::steady_clock::now;
    // Forced detach: what ends a stuck tool by its executable name (tests
    // replace it so they never end the machine's own tools), and the pause
    // before the refresh that follows.
    std::function<bool(const std::string& executableName, int timeoutMs)> m_stuckToolEnder = endProcessesByName;
    int m_detachRefreshDelayMs = 1500;

    // Layout state; the strip shows when neither short nor suppressed.
    bool m_compactLayout = false;
    bool m_shortLayout = false;
    bool m_readinessStripSuppressed = false;
    bool m_onboardingReopened = false;
    QString m_updatePillText;
    // A status set before the dashboard is built, shown once it is.
    QString m_pendingStatus;

    // Pages.
    QStackedWidget* m_pages = nullptr;
    QWidget* m_dashboard = nullptr;
    AppleAccountView* m_appleAccountView = nullptr;
    InstallView* m_installView = nullptr;
    SetupView* m_setupView = nullptr;
    UpdateView* m_updateView = nullptr;

    // Header.
    QPushButton* m_websiteButton = nullptr;
    QPushButton* m_updatePill = nullptr;
    QPushButton* m_refreshAllButton = nullptr;
    QPushButton* m_supportButton = nullptr;
    QPushButton* m_themeButton = nullptr;
    QPushButton* m_moreButton = nullptr;
    QAction* m_onboardingAction = nullptr;
    QAction* m_appleAccountAction = nullptr;
    QAction* m_setupAction = nullptr;
    QAction* m_checkUpdatesAction = nullptr;
    DownloadedCopiesCard* m_downloadedCopiesCard = nullptr;

    // Catalogue card.
    QLabel* m_catalogSubtitle = nullptr;
    HelpMark* m_catalogSubtitleHelp = nullptr;
    QLineEdit* m_searchField = nullptr;
    QPushButton* m_offloadedChip = nullptr;
    QPushButton* m_installedChip = nullptr;
    QPushButton* m_recommendedChip = nullptr;
    QPushButton* m_banksChip = nullptr;
    QLabel* m_countLabel = nullptr;
    QFrame* m_readinessStrip = nullptr;
    QLabel* m_readinessIcon = nullptr;
    QLabel* m_readinessHeadline = nullptr;
    QStackedWidget* m_catalogStack = nullptr;
    QTableWidget* m_catalogTable = nullptr;
    QTableWidget* m_installedTable = nullptr;
    QTableWidget* m_offloadedTable = nullptr;
    QLabel* m_offloadedNote = nullptr;
    HelpMark* m_offloadedNoteHelp = nullptr;
    QFrame* m_installAllBar = nullptr;
    QLabel* m_installAllTitle = nullptr;
    QLabel* m_installAllNote = nullptr;
    HelpMark* m_installAllNoteHelp = nullptr;
    QPushButton* m_stopAfterCurrentButton = nullptr;
    QPushButton* m_installAllButton = nullptr;
    QFrame* m_manualCard = nullptr;
    QPushButton* m_installByIdButton = nullptr;
    QLabel* m_manualInstallStatus = nullptr;
    QLabel* m_statusLine = nullptr;
    QPushButton* m_installSelectedButton = nullptr;
    QLabel* m_infoLabel = nullptr;

    // Side column: device card.
    QScrollArea* m_sideScroll = nullptr;
    QFrame* m_deviceCard = nullptr;
    QLabel* m_devicePicture = nullptr;
    QLabel* m_deviceTitle = nullptr;
    QLabel* m_deviceDetails = nullptr;
    QLabel* m_deviceStatus = nullptr;
    QLabel* m_deviceHint = nullptr;
    HelpMark* m_deviceHintHelp = nullptr;
    QLabel* m_deviceDiagnostic = nullptr;
    QPushButton* m_forceDetachButton = nullptr;
    QPushButton* m_restoreDevicesButton = nullptr;
    QPushButton* m_trustButton = nullptr;
    QPushButton* m_makerLink = nullptr;

    // Side column: readiness card.
    QFrame* m_readinessCard = nullptr;
    QWidget* m_onboardingBody = nullptr;
    QLabel* m_stepCounter = nullptr;
    QPushButton* m_collapseButton = nullptr;
    QFrame* m_stepsPanel = nullptr;
    PreparationRowWidgets m_toolsRow;
    PreparationRowWidgets m_phoneRow;
    PreparationRowWidgets m_appleIdRow;
    PreparationRowWidgets m_installRow;
    QFrame* m_appleIdNote = nullptr;
    QLabel* m_passwordLabel = nullptr;
    HelpLine* m_passwordLine = nullptr;
    ClickableRow* m_collapsedLine = nullptr;
    QLabel* m_collapsedIcon = nullptr;
    QLabel* m_collapsedTitle = nullptr;
};

} // namespace kestrun::ui

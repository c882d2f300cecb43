/*
 * Gives window tests a handle on one MainWindow's inner fields and methods. Most accessors return
 * a reference, so a test can overwrite a flag, path, counter, timing value or injected clock in
 * place; the const ones only read. Writing a field recomputes nothing by itself, so a test follows
 * its writes with a forwarded call such as updatePreparation or updatePrimaryControls. Dashboard
 * widgets go through one private helper that touches the dashboard page first, while fields
 * outside the dashboard are read straight from the window. The class only refers to the window, so
 * the window must outlive it.
 */
#pragma once

#include "app/install_preflight_context.h"
#include "app/main_window.h"
#include "install/install_cancellation.h"

#include <QMenu>
#include <QPushButton>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrun::ui {

// What the window tests read and set behind the window's back: the state
// flags that other features own, and the widgets the user sees.
class MainWindowTestAccess {
public:
    // Stores only a reference: nothing is copied and no ownership is taken. The MainWindow must
    // therefore stay alive for as long as this object is used.
    explicit MainWindowTestAccess(MainWindow& window)
        : m_window(window)
    {
    }

    MainWindow& window() { return m_window; }
    // From here on, a reference return lets a test assign the window's field directly, for example
    // closing() = true. The window is not told, so anything derived from the flag keeps its old
    // state until the next update call.
    bool& closing() { return m_window.m_closing; }
    bool& installRunning() { return m_window.m_installRunning; }
    bool& installCheckOrPreparationRunning() { return m_window.m_installCheckOrPreparationRunning; }
    bool& deviceRefreshRunning() { return m_window.m_deviceRefreshRunning; }
    bool& updateApplying() { return m_window.m_updateApplying; }
    bool& signedIn() { return m_window.m_signedIn; }
    QString& account() { return m_window.m_account; }
    bool& appleAccountOpenedByUser() { return m_window.m_appleAccountOpenedByUser; }
    // Returns the pointer slot itself, so a test can put a session pointer in place or set it back
    // to null without going through the preparation code.
    IpaPreparationSession*& preparationSession() { return m_window.m_preparationSession; }
    // Read-only: the count of background jobs can be checked but not set from here.
    int backgroundJobs() const { return m_window.m_backgroundJobs; }
    bool& backgroundStartRefused() { return m_window.m_backgroundStartRefused; }
    std::uint64_t& catalogGeneration() { return m_window.m_catalogGeneration; }
    // A pointer to member rather than a reference: it names m_catalogGeneration on the class. A
    // test can then reach that counter on any MainWindow, as in
    // someWindow.*catalogGenerationMember(), including one it has no access object for.
    static std::uint64_t MainWindow::*catalogGenerationMember() { return &MainWindow::m_catalogGeneration; }
    std::set<std::string>& hiddenDevices() { return m_window.m_hiddenDevices; }
    bool& onboardingReopened() { return m_window.m_onboardingReopened; }
    // The layout flags are read-only here, so a test cannot set them itself.
    bool compactLayout() const { return m_window.m_compactLayout; }
    bool shortLayout() const { return m_window.m_shortLayout; }
    QString updatePillText() const { return m_window.m_updatePillText; }
    // Tool paths come in two forms: these const views check what the window holds, and the
    // writable ...PathSlot accessors further down let a test blank or redirect a path.
    const std::string& ipatoolPath() const { return m_window.m_ipatoolPath; }
    const std::string& goIosPath() const { return m_window.m_goIosPath; }
    const std::string& ideviceIdPath() const { return m_window.m_ideviceIdPath; }
    const std::string& inspectorPath() const { return m_window.m_inspectorPath; }
    const std::string& ideviceInstallerPath() const { return m_window.m_ideviceInstallerPath; }
    const std::string& ideviceToolsPath() const { return m_window.m_ideviceToolsPath; }
    UpdateSession* toolsRepairSession() const { return m_window.m_toolsRepairSession; }
    bool autoRepairTried() const { return m_window.m_autoRepairTried; }
    bool antivirusSuspected() const { return m_window.m_antivirusSuspected; }
    // Writable slots exist only for ipatool, goIos, the inspector and, further down, the
    // ideviceInstaller path. Writing an empty string here is how the readiness test makes a tool
    // count as missing.
    std::string& ipatoolPathSlot() { return m_window.m_ipatoolPath; }
    std::string& goIosPathSlot() { return m_window.m_goIosPath; }
    std::string& inspectorPathSlot() { return m_window.m_inspectorPath; }
    bool& deviceConnected() { return m_window.m_deviceConnected; }
    bool& appleTvFlag() { return m_window.m_appleTvFlag; }
    QString& trustDeviceId() { return m_window.m_trustDeviceId; }
    bool& trustRepairRunning() { return m_window.m_trustRepairRunning; }
    // The reference reaches the shared_ptr itself, so a test can swap in its own flag object and
    // keep a copy to set or watch the flag from outside.
    std::shared_ptr<std::atomic<bool>>& trustCancel() { return m_window.m_trustCancel; }
    bool& appleLoginChannelEnabled() { return m_window.m_appleLoginChannelEnabled; }
    // Sign-in channel.
    bool appleLoginConfigKnown() const { return m_window.m_appleLoginConfigKnown; }
    bool appleLoginDirectFirst() const { return m_window.m_appleLoginDirectFirst; }
    const std::optional<AppleLoginLease>& appleLoginLease() const { return m_window.m_appleLoginLease; }
    // Sign-in time comes from this std::function. A test can replace it with one that returns a
    // time it controls, so time-dependent sign-in behaviour can be checked without real waiting.
    std::function<std::chrono::steady_clock::time_point()>& appleLoginClock() { return m_window.m_appleLoginClock; }
    bool readinessStripSuppressed() const { return m_window.m_readinessStripSuppressed; }

    // Closing: the grace periods and the program that opens links outside the job.
    int& backgroundExitGraceMs() { return m_window.m_backgroundExitGraceMs; }
    // Grace periods are plain millisecond ints that a test may shrink before closing the window.
    int& installExitGraceMs() { return m_window.m_installExitGraceMs; }
    QString& linkOpenerProgram() { return m_window.m_linkOpenerProgram; }
    // Calls the window's own opener and hands back its bool result unchanged. Together with
    // linkOpenerProgram, a test can point link opening at a program of its choice.
    bool openExternalTarget(const QUrl& url) { return m_window.openExternalTarget(url); }

    // Device discovery, the presence poll and the device card.
    bool& cloudQueueActive() { return m_window.m_cloudQueueActive; }
    // Device selection again pairs const reads with writable ...Slot versions of the same two
    // fields.
    const std::string& selectedDeviceId() const { return m_window.m_selectedDeviceId; }
    const DeviceInfo& deviceInfo() const { return m_window.m_deviceInfo; }
    std::string& selectedDeviceIdSlot() { return m_window.m_selectedDeviceId; }
    DeviceInfo& deviceInfoSlot() { return m_window.m_deviceInfo; }
    QString withDevice(const QString& text) const { return m_window.withDevice(text); }
    bool targetIsAppleTv() const { return m_window.targetIsAppleTv(); }
    DevicePlatform targetPlatform() const { return m_window.targetPlatform(); }
    QString appleTvTitle() const { return m_window.appleTvTitle(); }
    QString deviceWord() const { return m_window.deviceWord(); }
    const std::vector<std::string>& deviceCandidates() const { return m_window.m_deviceCandidates; }
    std::uint64_t& refreshGeneration() { return m_window.m_refreshGeneration; }
    // m_installedAppsGeneration is held through a pointer to an atomic counter, and load() takes
    // one snapshot. Two calls may therefore differ if something bumps the counter in between,
    // voidInstalledAppsRead included.
    std::uint64_t installedAppsGeneration() const { return m_window.m_installedAppsGeneration->load(); }
    std::optional<std::set<std::string>>& usbBaseline() { return m_window.m_usbBaseline; }
    bool autoRetryWanted() const { return m_window.m_autoRetryWanted; }
    qint64 autoRetryWindowStartMs() const { return m_window.m_autoRetryWindowStartMs; }
    bool pollInFlight() const { return m_window.m_pollInFlight; }
    // Hands out the timer object itself, so a test can check whether the poll is active and at
    // what interval.
    QTimer* presencePollTimer() { return m_window.m_presencePollTimer; }
    // Poll timing knobs, all in milliseconds and all writable, so a test can shrink gaps, budgets
    // and windows to a few milliseconds.
    int& pollIntervalMs() { return m_window.m_pollIntervalMs; }
    int& pollMinimumGapMs() { return m_window.m_pollMinimumGapMs; }
    int& pollQueryBudgetMs() { return m_window.m_pollQueryBudgetMs; }
    int& pollRetryWindowMs() { return m_window.m_pollRetryWindowMs; }
    int& pollLongestGapMs() { return m_window.m_pollLongestGapMs; }
    // Device timing reads milliseconds from this std::function. Replacing it lets a test move time
    // forward, for example by returning a value 1000 ms larger on the next call.
    std::function<qint64()>& deviceClock() { return m_window.m_deviceClock; }
    int& listRetryDelayMs() { return m_window.m_listRetryDelayMs; }
    void refreshDevice(bool automatic) { m_window.refreshDevice(automatic); }
    // Trust repair has its own deadline, pause and steady_clock source, separate from deviceClock.
    // A test that wants to move trust time must replace trustClock, not deviceClock.
    std::chrono::milliseconds& trustDeadline() { return m_window.m_trustDeadline; }
    std::chrono::milliseconds& trustPause() { return m_window.m_trustPause; }
    std::function<std::chrono::steady_clock::time_point()>& trustClock() { return m_window.m_trustClock; }
    // The hook takes a string and an int and answers with a bool; a test can replace it to record
    // the calls or force either answer.
    std::function<bool(const std::string&, int)>& stuckToolEnder() { return m_window.m_stuckToolEnder; }
    int& detachRefreshDelayMs() { return m_window.m_detachRefreshDelayMs; }
    void pollDevicePresence() { m_window.pollDevicePresence(); }
    void showDevice(const DeviceInfo& info, const QString& error) { m_window.showDevice(info, error); }
    void setDeviceHint(const QString& headline, const QString& help) { m_window.setDeviceHint(headline, help); }
    // Device card widgets come through dashboardWidgets, so asking for one on a fresh window
    // builds the dashboard first.
    QLabel* devicePicture() { return dashboardWidgets().m_devicePicture; }
    QLabel* deviceDetails() { return dashboardWidgets().m_deviceDetails; }
    QLabel* deviceStatus() { return dashboardWidgets().m_deviceStatus; }
    QLabel* deviceHint() { return dashboardWidgets().m_deviceHint; }
    HelpMark* deviceHintHelp() { return dashboardWidgets().m_deviceHintHelp; }
    QLabel* deviceDiagnostic() { return dashboardWidgets().m_deviceDiagnostic; }

    // Each of these forwards straight to the window method of the same name, with no checks or
    // state changes of its own.
    void updatePrimaryControls() { m_window.updatePrimaryControls(); }
    void updatePreparation() { m_window.updatePreparation(); }
    void markFirstInstallDone() { m_window.markFirstInstallDone(); }
    void toggleTheme() { m_window.toggleTheme(); }
    void showSupport() { m_window.showSupport(); }
    void rebuildInterface() { m_window.rebuildInterface(); }
    void openAppleAccountView() { m_window.openAppleAccountView(); }
    void onUpdateAvailable(const QString& version, qint64 build) { m_window.onUpdateAvailable(version, build); }
    void repairTools(bool automatic) { m_window.repairTools(automatic); }
    void showCloudApps(
        const std::vector<DeviceAppRecord>& records, const QString& error, int appCount, const QString& note)
    {
        m_window.showCloudApps(records, error, appCount, note);
    }
    // The device's app lists: a read, the generation that voids it, the reinstall of one offloaded app.
    void refreshInstalledApps() { m_window.refreshInstalledApps(); }
    // fetch_add(1) raises the shared counter by one, say from 4 to 5, after which
    // installedAppsGeneration reads 5. Work that began under 4 no longer carries the current
    // number.
    void voidInstalledAppsRead() { m_window.m_installedAppsGeneration->fetch_add(1); }
    void restoreCloudApp(int row) { m_window.restoreCloudApp(row); }
    std::string& ideviceInstallerPathSlot() { return m_window.m_ideviceInstallerPath; }

    // Self-update: the start-up delays, what ends the program after the
    // relaunch, and the apply itself.
    static int& updateCheckDelayMs() { return MainWindow::s_updateCheckDelayMs; }
    // Static ints: writing one changes the value for every MainWindow in the process. It also
    // keeps that value for later tests, so a test that lowers a delay should put the old one back.
    static int& updateLeftoversDelayMs() { return MainWindow::s_updateLeftoversDelayMs; }
    // A swappable std::function, so a test can replace what runs at that step with its own
    // callback.
    std::function<void()>& quitForRelaunch() { return m_window.m_quitForRelaunch; }
    bool& toolsRepairPending() { return m_window.m_toolsRepairPending; }
    void applyDownloadedUpdate(const QString& archive, qint64 build) { m_window.applyDownloadedUpdate(archive, build); }
    // The start-up clean-up, at the moment a test chooses.
    void removeUpdateLeftoversOnTimer() { m_window.removeUpdateLeftoversOnTimer(); }

    // m_pages is read straight from the window, so unlike the dashboard widgets below it does not
    // build the dashboard.
    QStackedWidget* pages() { return m_window.m_pages; }
    QWidget* dashboard() { return m_window.dashboardPage(); }
    AppleAccountView* appleAccountView() { return m_window.m_appleAccountView; }
    InstallView* installView() { return m_window.installView(); }
    SetupView* setupView() { return m_window.m_setupView; }
    UpdateView* updateView() { return m_window.updateView(); }
    QLabel* statusLine() { return dashboardWidgets().m_statusLine; }
    bool storedKeepDownloadedCopies() { return m_window.storedKeepDownloadedCopies(); }
    QPushButton* updatePill() { return dashboardWidgets().m_updatePill; }
    QPushButton* refreshAllButton() { return dashboardWidgets().m_refreshAllButton; }
    QPushButton* themeButton() { return dashboardWidgets().m_themeButton; }
    // The More button carries its menu; QPushButton::menu returns null when no menu is attached.
    QMenu* moreMenu() { return dashboardWidgets().m_moreButton->menu(); }
    QPushButton* websiteButton() { return dashboardWidgets().m_websiteButton; }
    QPushButton* supportButton() { return dashboardWidgets().m_supportButton; }
    QPushButton* stopAfterCurrentButton() { return dashboardWidgets().m_stopAfterCurrentButton; }
    QPushButton* installAllButton() { return dashboardWidgets().m_installAllButton; }
    QPushButton* installByIdButton() { return dashboardWidgets().m_installByIdButton; }
    QPushButton* installSelectedButton() { return dashboardWidgets().m_installSelectedButton; }
    QPushButton* forceDetachButton() { return dashboardWidgets().m_forceDetachButton; }
    QPushButton* trustButton() { return dashboardWidgets().m_trustButton; }
    QPushButton* makerLink() { return dashboardWidgets().m_makerLink; }
    QAction* onboardingAction() { return dashboardWidgets().m_onboardingAction; }
    QAction* appleAccountAction() { return dashboardWidgets().m_appleAccountAction; }
    QAction* setupAction() { return dashboardWidgets().m_setupAction; }
    QAction* checkUpdatesAction() { return dashboardWidgets().m_checkUpdatesAction; }
    QLineEdit* searchField() { return dashboardWidgets().m_searchField; }
    QPushButton* offloadedChip() { return dashboardWidgets().m_offloadedChip; }
    QPushButton* installedChip() { return dashboardWidgets().m_installedChip; }
    QPushButton* recommendedChip() { return dashboardWidgets().m_recommendedChip; }
    QPushButton* banksChip() { return dashboardWidgets().m_banksChip; }
    QLabel* countLabel() { return dashboardWidgets().m_countLabel; }
    QFrame* readinessStrip() { return dashboardWidgets().m_readinessStrip; }
    QStackedWidget* catalogStack() { return dashboardWidgets().m_catalogStack; }
    QTableWidget* catalogTable() { return dashboardWidgets().m_catalogTable; }
    QTableWidget* installedTable() { return dashboardWidgets().m_installedTable; }
    QTableWidget* offloadedTable() { return dashboardWidgets().m_offloadedTable; }
    QLabel* offloadedNote() { return dashboardWidgets().m_offloadedNote; }
    HelpMark* offloadedNoteHelp() { return dashboardWidgets().m_offloadedNoteHelp; }
    const std::vector<DeviceAppRecord>& offloadedApps() const { return m_window.m_offloadedApps; }
    QFrame* deviceCard() { return dashboardWidgets().m_deviceCard; }
    QFrame* readinessCard() { return dashboardWidgets().m_readinessCard; }
    QScrollArea* sideScroll() { return dashboardWidgets().m_sideScroll; }
    QPushButton* restoreDevicesButton() { return dashboardWidgets().m_restoreDevicesButton; }
    // Row action buttons are the action member of each PreparationRowWidgets struct; the whole
    // structs are also available below.
    QPushButton* toolsRowAction() { return dashboardWidgets().m_toolsRow.action; }
    QPushButton* phoneRowAction() { return dashboardWidgets().m_phoneRow.action; }
    QPushButton* appleIdRowAction() { return dashboardWidgets().m_appleIdRow.action; }
    QPushButton* collapseButton() { return dashboardWidgets().m_collapseButton; }
    ClickableRow* collapsedLine() { return dashboardWidgets().m_collapsedLine; }
    QLabel* collapsedTitle() { return dashboardWidgets().m_collapsedTitle; }
    QWidget* onboardingBody() { return dashboardWidgets().m_onboardingBody; }
    QLabel* stepCounter() { return dashboardWidgets().m_stepCounter; }
    QLabel* readinessHeadline() { return dashboardWidgets().m_readinessHeadline; }
    QLabel* passwordLabel() { return dashboardWidgets().m_passwordLabel; }
    QLabel* deviceTitle() { return dashboardWidgets().m_deviceTitle; }
    // These are const references into the window's own structs, valid only while the window lives.
    // The pointers inside them are the live widgets.
    const PreparationRowWidgets& toolsRow() { return dashboardWidgets().m_toolsRow; }
    const PreparationRowWidgets& phoneRow() { return dashboardWidgets().m_phoneRow; }
    const PreparationRowWidgets& appleIdRow() { return dashboardWidgets().m_appleIdRow; }
    const PreparationRowWidgets& installRow() { return dashboardWidgets().m_installRow; }
    DownloadedCopiesCard* downloadedCopiesCard() { return dashboardWidgets().m_downloadedCopiesCard; }

    // Install by ID, the App Store look-up, and the catalogue they read.
    QDialog* installByIdDialog() { return m_window.m_installByIdDialog; }
    QLineEdit* installByIdLink() { return m_window.m_installByIdLink; }
    QLineEdit* installByIdVersion() { return m_window.m_installByIdVersion; }
    QLabel* installByIdHint() { return m_window.m_installByIdHint; }
    QLabel* installByIdStatus() { return m_window.m_installByIdStatus; }
    QLabel* installByIdTvNote() { return m_window.m_installByIdTvNote; }
    HelpMark* installByIdTvHelp() { return m_window.m_installByIdTvHelp; }
    QPushButton* installByIdInstall() { return m_window.m_installByIdInstall; }
    // index must name an existing entry of m_installByIdPills; each pill gives its frame, icon and
    // label separately.
    QFrame* installByIdPill(int index) { return m_window.m_installByIdPills[index].frame; }
    QLabel* installByIdPillIcon(int index) { return m_window.m_installByIdPills[index].icon; }
    QLabel* installByIdPillLabel(int index) { return m_window.m_installByIdPills[index].label; }
    QLabel* manualInstallStatus() { return dashboardWidgets().m_manualInstallStatus; }
    bool& bundleLookupRunning() { return m_window.m_bundleLookupRunning; }
    bool& catalogLoaded() { return m_window.m_catalogLoaded; }
    bool& catalogLoading() { return m_window.m_catalogLoading; }
    QString& catalogError() { return m_window.m_catalogError; }
    bool& appleTvCatalog() { return m_window.m_appleTvCatalog; }
    std::vector<RecommendedApp>& shownCatalog() { return m_window.m_shownCatalog; }
    // The catalogues and their artwork.
    int& catalogRetriesLeft() { return m_window.m_catalogRetriesLeft; }
    // Writable, so a test can set how many catalogue retries remain and how long each one waits.
    int& catalogRetryDelayMs() { return m_window.m_catalogRetryDelayMs; }
    const std::vector<RecommendedApp>& serverCatalog() const { return m_window.m_serverCatalog; }
    // catalogApplyCount is read-only; comparing it before and after an action shows whether that
    // action changed it.
    std::uint64_t catalogApplyCount() const { return m_window.m_catalogApplyCount; }
    bool artworkJobRunning() const { return m_window.m_artworkJobRunning; }
    std::function<qint64()>& artworkClock() { return m_window.m_artworkClock; }
    // The artwork address lookup is a std::function from a qint64 to an optional string. A test
    // can replace it to return nullopt or an address of its own.
    std::function<std::optional<std::string>(qint64)>& curatedArtworkUrl() { return m_window.m_curatedArtworkUrl; }
    void refreshRecommended() { m_window.refreshRecommended(); }
    void showRecommendedFailure(const QString& text) { m_window.showRecommendedFailure(text); }
    void applyCatalogForDevice() { m_window.applyCatalogForDevice(); }
    void fillCatalogTable(const std::vector<RecommendedApp>& rows) { m_window.fillCatalogTable(rows); }
    // Forwards the store id, name and bundle id and returns the window's int result unchanged.
    int appendExternalApp(qint64 storeId, const QString& name, const std::string& bundleId)
    {
        return m_window.appendExternalApp(storeId, name, bundleId);
    }
    void installByStoreId() { m_window.installByStoreId(); }
    void setManualInstallStatusText(const QString& text) { m_window.setManualInstallStatusText(text); }
    void updateInstallAvailability() { m_window.updateInstallAvailability(); }
    int rowActionColumnWidth() const { return m_window.rowActionColumnWidth(); }
    QString catalogExternalVersionId(int row) const { return m_window.catalogExternalVersionId(row); }
    QLabel* catalogSubtitle() { return dashboardWidgets().m_catalogSubtitle; }
    HelpMark* catalogSubtitleHelp() { return dashboardWidgets().m_catalogSubtitleHelp; }

    // The install road.
    using InstallRequest = MainWindow::InstallRequest;
    using CloudQueueItem = MainWindow::CloudQueueItem;
    // Install steps are exposed one by one, so a test can enter the install road at any stage with
    // its own InstallRequest.
    void startResolvedInstall(int row, const std::string& externalVersionId)
    {
        m_window.startResolvedInstall(row, externalVersionId);
    }
    void startSelectedInstall() { m_window.startSelectedInstall(); }
    void requestInstallPreflight(const InstallRequest& context) { m_window.requestInstallPreflight(context); }
    bool installPreflightContextMatches(const InstallPreflightContext& context) const
    {
        return m_window.installPreflightContextMatches(context);
    }
    // generation is passed in by the caller. A test can hand over a stale value, such as
    // preflightGeneration() minus one, to see how the window treats an outdated preflight answer.
    void finishInstallPreflight(const InstallRequest& context, const QString& error, std::uint64_t generation,
        const std::optional<DeviceAppRecord>& installed)
    {
        m_window.finishInstallPreflight(context, error, generation, installed);
    }
    void startIpaPreparation(const InstallRequest& context, bool cacheAllowed)
    {
        m_window.startIpaPreparation(context, cacheAllowed);
    }
    void requestInstallCancellation() { m_window.requestInstallCancellation(); }
    // Builds the confirmation for a context. confirmInstall below accepts the same type, so a test
    // can build one, change it and pass it on.
    MainWindow::InstallConfirmation installConfirmation(const InstallPreflightContext& context) const
    {
        return m_window.installConfirmation(context);
    }
    using InstallConfirmation = MainWindow::InstallConfirmation;
    bool confirmInstall(const InstallConfirmation& confirmation) { return m_window.confirmInstall(confirmation); }
    void openInstallByIdDialog() { m_window.openInstallByIdDialog(); }
    QString appleAccountReminder(DevicePlatform platform) const { return m_window.appleAccountReminder(platform); }
    // Static, so no window is needed; it passes both Apple IDs to MainWindow::foreignAppleId and
    // returns its answer.
    static QString foreignAppleId(const QString& ipaAppleId, const QString& signedInAppleId)
    {
        return MainWindow::foreignAppleId(ipaAppleId, signedInAppleId);
    }
    // Writable, so a test can move the generation on while an answer is in flight and leave that
    // answer carrying an older number.
    std::uint64_t& preflightGeneration() { return m_window.m_preflightGeneration; }
    QThread* installThread() const { return m_window.m_installThread; }
    // The cancellation object is held by shared_ptr. Through this reference a test can replace it,
    // or keep a copy to request or watch cancellation from outside.
    std::shared_ptr<InstallCancellation>& installCancellation() { return m_window.m_installCancellation; }
    const std::optional<AppleLoginLease>& downloadLease() const { return m_window.m_downloadLease; }
    // Confirmation timing has its own limit and clock. Replacing confirmationClock and lowering
    // confirmationLimit lets a test pass the limit without waiting.
    std::chrono::milliseconds& confirmationLimit() { return m_window.m_confirmationLimit; }
    std::function<std::chrono::steady_clock::time_point()>& confirmationClock() { return m_window.m_confirmationClock; }
    std::string& keychainPassphrase() { return m_window.m_keychainPassphrase; }
    QLabel* infoLabel() { return dashboardWidgets().m_infoLabel; }
    std::vector<CloudQueueItem>& cloudQueue() { return m_window.m_cloudQueue; }
    // cloudQueueIndex is a size_t position into cloudQueue(). When a test rewrites the queue, it
    // sets the index alongside so the two stay in step.
    std::size_t& cloudQueueIndex() { return m_window.m_cloudQueueIndex; }
    bool& cloudQueueItemRunning() { return m_window.m_cloudQueueItemRunning; }
    bool& cloudQueueStopAfterCurrent() { return m_window.m_cloudQueueStopAfterCurrent; }
    QString& cloudQueueSignInText() { return m_window.m_cloudQueueSignInText; }
    int& cloudQueueInstalled() { return m_window.m_cloudQueueInstalled; }
    int& cloudQueueFailed() { return m_window.m_cloudQueueFailed; }
    // The install-all queue itself and its bar.
    QString& cloudQueueStopReason() { return m_window.m_cloudQueueStopReason; }
    std::string& cloudQueueDeviceId() { return m_window.m_cloudQueueDeviceId; }
    void startInstallAllCloudApps() { m_window.startInstallAllCloudApps(); }
    void startNextCloudQueueItem() { m_window.startNextCloudQueueItem(); }
    void stopCloudQueueAfterCurrent() { m_window.stopCloudQueueAfterCurrent(); }
    void finishCloudQueue() { m_window.finishCloudQueue(); }
    void refreshInstallQueueView(bool finished) { m_window.refreshInstallQueueView(finished); }
    QFrame* installAllBar() { return dashboardWidgets().m_installAllBar; }
    QLabel* installAllNote() { return dashboardWidgets().m_installAllNote; }
    HelpMark* installAllNoteHelp() { return dashboardWidgets().m_installAllNoteHelp; }

    // Whether the dashboard has been built yet, without building it.
    bool dashboardBuilt() const { return m_window.m_dashboard != nullptr; }
    // startPending is read-only here. startPaintWaitMs is a static wait shared by every window,
    // like the update delays above.
    bool startPending() const { return m_window.m_startPending; }
    static int& startPaintWaitMs() { return MainWindow::s_startPaintWaitMs; }

private:
    // The dashboard's widgets are reached as a user reaches them, on a built
    // dashboard: reaching one builds it, as opening it would.
    MainWindow& dashboardWidgets()
    {
        // The returned page pointer is discarded because the call is made only for its effect. The
        // window itself is returned so each accessor can name the widget field directly.
        m_window.dashboardPage();
        return m_window;
    }

    // A reference member makes the class non-assignable and ties its use to the window's life;
    // copies of it share the same window.
    MainWindow& m_window;
};

} // namespace kestrun::ui

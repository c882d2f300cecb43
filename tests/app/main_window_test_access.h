#pragma once

#include "app/main_window.h"

#include <QMenu>
#include <QPushButton>

#include <set>
#include <string>

namespace kestrun::ui {

// What the window tests read and set behind the window's back: the state
// flags that other features own, and the widgets the user sees.
class MainWindowTestAccess {
public:
    explicit MainWindowTestAccess(MainWindow& window)
        : m_window(window)
    {
    }

    MainWindow& window() { return m_window; }
    bool& closing() { return m_window.m_closing; }
    bool& installRunning() { return m_window.m_installRunning; }
    bool& installCheckOrPreparationRunning() { return m_window.m_installCheckOrPreparationRunning; }
    bool& deviceRefreshRunning() { return m_window.m_deviceRefreshRunning; }
    bool& updateApplying() { return m_window.m_updateApplying; }
    bool& signedIn() { return m_window.m_signedIn; }
    QString& account() { return m_window.m_account; }
    bool& appleAccountOpenedByUser() { return m_window.m_appleAccountOpenedByUser; }
    IpaPreparationSession*& preparationSession() { return m_window.m_preparationSession; }
    int backgroundJobs() const { return m_window.m_backgroundJobs; }
    std::uint64_t& catalogGeneration() { return m_window.m_catalogGeneration; }
    static std::uint64_t MainWindow::*catalogGenerationMember() { return &MainWindow::m_catalogGeneration; }
    std::set<std::string>& hiddenDevices() { return m_window.m_hiddenDevices; }
    bool& onboardingReopened() { return m_window.m_onboardingReopened; }
    bool compactLayout() const { return m_window.m_compactLayout; }
    bool shortLayout() const { return m_window.m_shortLayout; }
    QString updatePillText() const { return m_window.m_updatePillText; }
    const std::string& ipatoolPath() const { return m_window.m_ipatoolPath; }
    const std::string& goIosPath() const { return m_window.m_goIosPath; }
    const std::string& ideviceIdPath() const { return m_window.m_ideviceIdPath; }

    void updatePrimaryControls() { m_window.updatePrimaryControls(); }
    void rebuildInterface() { m_window.rebuildInterface(); }
    void openAppleAccountView() { m_window.openAppleAccountView(); }
    void onUpdateAvailable(const QString& version, qint64 build) { m_window.onUpdateAvailable(version, build); }

    QStackedWidget* pages() { return m_window.m_pages; }
    QWidget* dashboard() { return m_window.m_dashboard; }
    AppleAccountView* appleAccountView() { return m_window.m_appleAccountView; }
    InstallView* installView() { return m_window.m_installView; }
    SetupView* setupView() { return m_window.m_setupView; }
    UpdateView* updateView() { return m_window.m_updateView; }
    QLabel* statusLine() { return m_window.m_statusLine; }
    QPushButton* updatePill() { return m_window.m_updatePill; }
    QPushButton* refreshAllButton() { return m_window.m_refreshAllButton; }
    QPushButton* themeButton() { return m_window.m_themeButton; }
    QMenu* moreMenu() { return m_window.m_moreButton->menu(); }
    QPushButton* websiteButton() { return m_window.m_websiteButton; }
    QPushButton* supportButton() { return m_window.m_supportButton; }
    QPushButton* stopAfterCurrentButton() { return m_window.m_stopAfterCurrentButton; }
    QPushButton* installAllButton() { return m_window.m_installAllButton; }
    QPushButton* installByIdButton() { return m_window.m_installByIdButton; }
    QPushButton* installSelectedButton() { return m_window.m_installSelectedButton; }
    QPushButton* forceDetachButton() { return m_window.m_forceDetachButton; }
    QPushButton* trustButton() { return m_window.m_trustButton; }
    QPushButton* makerLink() { return m_window.m_makerLink; }
    QAction* onboardingAction() { return m_window.m_onboardingAction; }
    QAction* appleAccountAction() { return m_window.m_appleAccountAction; }
    QAction* setupAction() { return m_window.m_setupAction; }
    QAction* checkUpdatesAction() { return m_window.m_checkUpdatesAction; }
    QLineEdit* searchField() { return m_window.m_searchField; }
    QPushButton* offloadedChip() { return m_window.m_offloadedChip; }
    QPushButton* installedChip() { return m_window.m_installedChip; }
    QPushButton* recommendedChip() { return m_window.m_recommendedChip; }
    QPushButton* banksChip() { return m_window.m_banksChip; }
    QLabel* countLabel() { return m_window.m_countLabel; }
    QFrame* readinessStrip() { return m_window.m_readinessStrip; }
    QStackedWidget* catalogStack() { return m_window.m_catalogStack; }
    QTableWidget* catalogTable() { return m_window.m_catalogTable; }
    QTableWidget* installedTable() { return m_window.m_installedTable; }
    QTableWidget* offloadedTable() { return m_window.m_offloadedTable; }
    QFrame* deviceCard() { return m_window.m_deviceCard; }
    QFrame* readinessCard() { return m_window.m_readinessCard; }
    QScrollArea* sideScroll() { return m_window.m_sideScroll; }
    QPushButton* restoreDevicesButton() { return m_window.m_restoreDevicesButton; }
    QPushButton* toolsRowAction() { return m_window.m_toolsRow.action; }
    QPushButton* phoneRowAction() { return m_window.m_phoneRow.action; }
    QPushButton* appleIdRowAction() { return m_window.m_appleIdRow.action; }
    QPushButton* collapseButton() { return m_window.m_collapseButton; }
    ClickableRow* collapsedLine() { return m_window.m_collapsedLine; }
    DownloadedCopiesCard* downloadedCopiesCard() { return m_window.m_downloadedCopiesCard; }

private:
    MainWindow& m_window;
};

} // namespace kestrun::ui

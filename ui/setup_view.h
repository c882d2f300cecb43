#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace kestrun::ui {

class HelpLine;

// The tools setup page: which outside tools were found, one button to
// restore the missing ones, the personal Tools folder, and short help on
// connecting the device and on how the password is handled. It never calls
// the window: it emits requests, and the window calls the operations below.
class SetupView : public QWidget {
    Q_OBJECT

public:
    explicit SetupView(QWidget* parent = nullptr);
    ~SetupView() override;

    // The result of a tool search; an empty path means "not found". Once
    // every required tool is found, an idle repair's line goes.
    void showTools(const QString& toolsFolder, const QString& ipatool, const QString& goIos, const QString& inspector,
                   const QString& ideviceinstaller);
    // A line of the tools repair; while busy the install buttons wait.
    void showToolsRepair(const QString& text, bool busy);
    // The result of the last action; hidden while empty.
    void showFailure(const QString& text);
    // Takes effect at the next showTools.
    void setAntivirusSuspected(bool suspected);
    void setChannelInUse(bool inUse);

signals:
    void backRequested();
    void recheckRequested();
    void continueRequested();
    void openToolsFolderRequested();
    void installToolsRequested();
    void openWindowsSecurityRequested();
    void appleDevicesRequested();

private:
    struct ToolRow {
        QLabel* icon = nullptr;
        QLabel* status = nullptr;
        QPushButton* install = nullptr;
    };

    void buildContent(QWidget* content);
    QWidget* buildActionBar();
    QWidget* buildToolList();
    QWidget* buildFolderCard();
    QWidget* buildHelpCard();
    void applyRow(const ToolRow& row, const QString& path, const QString& executable, bool required);

    QLabel* m_folderLabel = nullptr;
    ToolRow m_ipatoolRow;
    ToolRow m_goIosRow;
    ToolRow m_inspectorRow;
    ToolRow m_fallbackRow;
    QLabel* m_repairStatus = nullptr;
    QPushButton* m_windowsSecurityLink = nullptr;
    bool m_antivirusSuspected = false;
    bool m_repairBusy = false;
    QLabel* m_countLabel = nullptr;
    QLabel* m_summaryLabel = nullptr;
    QLabel* m_failureLabel = nullptr;
    HelpLine* m_signInLine = nullptr;
    QPushButton* m_continueButton = nullptr;
};

} // namespace kestrun::ui

#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace kestrun::ui {

// The tools setup page: which tools were found, and the ways to get the
// missing ones. This build shows a plain list; the full screen comes next.
class SetupView : public QWidget {
    Q_OBJECT

public:
    explicit SetupView(QWidget* parent = nullptr);
    ~SetupView() override;

    // Empty texts mean "not found".
    void showTools(const QString& toolsFolder, const QString& ipatool, const QString& goIos, const QString& inspector,
                   const QString& ideviceinstaller);
    void showToolsRepair(const QString& text, bool busy);
    void showFailure(const QString& text);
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
    QLabel* m_folder = nullptr;
    QLabel* m_tools = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_repairStatus = nullptr;
    QLabel* m_failure = nullptr;
    QLabel* m_signInLine = nullptr;
    QPushButton* m_install = nullptr;
    QPushButton* m_continue = nullptr;
    bool m_antivirusSuspected = false;
};

} // namespace kestrun::ui

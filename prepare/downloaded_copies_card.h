#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QUrl;

namespace kestrun::ui {

class HelpMark;

// The keep-downloaded-copies choice: keep each downloaded IPA for a later
// reinstall, or download afresh every time. The card only shows and reports
// the choice, and opens the copies folder; the window stores the choice.
class DownloadedCopiesCard : public QWidget {
    Q_OBJECT

public:
    explicit DownloadedCopiesCard(QWidget* parent = nullptr);
    ~DownloadedCopiesCard() override;

    // Shows a choice without reporting it.
    void setKeepDownloadedCopies(bool keep);

    // What opens the copies folder; the shell until one is set. The window
    // opens it outside its process job, like every link.
    void setFolderOpener(std::function<void(const QUrl&)> opener) { m_folderOpener = std::move(opener); }

signals:
    void cacheModeChanged(bool keepCopies);

private:
    void openCopiesFolder();

    QPushButton* m_keepButton = nullptr;
    QPushButton* m_dropButton = nullptr;
    QLabel* m_caption = nullptr;
    HelpMark* m_captionHelp = nullptr;
    QPushButton* m_openFolderButton = nullptr;
    std::function<void(const QUrl&)> m_folderOpener;
};

} // namespace kestrun::ui

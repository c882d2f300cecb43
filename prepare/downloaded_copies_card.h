#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace kestrun::ui {

class HelpMark;

// The keep-downloaded-copies choice: keep each downloaded IPA for a later
// reinstall, or download afresh every time. The card only shows and reports
// the choice; the window stores it. Opening the copies folder comes with
// the IPA cache.
class DownloadedCopiesCard : public QWidget {
    Q_OBJECT

public:
    explicit DownloadedCopiesCard(QWidget* parent = nullptr);
    ~DownloadedCopiesCard() override;

    // Shows a choice without reporting it.
    void setKeepDownloadedCopies(bool keep);

signals:
    void cacheModeChanged(bool keepCopies);

private:
    QPushButton* m_keepButton = nullptr;
    QPushButton* m_dropButton = nullptr;
    QLabel* m_caption = nullptr;
    HelpMark* m_captionHelp = nullptr;
};

} // namespace kestrun::ui

#pragma once

#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace kestrun::ui {

class HelpMark;

// One row of the dashboard's readiness card. The widgets belong to the Qt
// parent chain once the caller has placed row and divider.
struct PreparationRowWidgets {
    QWidget* row = nullptr;
    QWidget* divider = nullptr;
    QLabel* icon = nullptr;
    QLabel* title = nullptr;
    QLabel* detail = nullptr;
    QPushButton* action = nullptr;
    HelpMark* help = nullptr;
};

// Builds one row: a 36 px icon, the bold title with its help mark, a muted
// detail and a link-styled action button; the divider is built apart.
PreparationRowWidgets makePreparationRow(const QString& title);

// Fills one row: a check or pending icon, the detail, the action (shown only
// with a text) and the help text (an empty one hides the mark).
void setPreparationRow(const PreparationRowWidgets& row, bool done, const QString& detail, const QString& actionText,
                       const QString& helpText);

} // namespace kestrun::ui

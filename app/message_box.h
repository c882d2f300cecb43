#pragma once

#include <QMessageBox>
#include <QString>

class QAbstractButton;
class QWidget;

namespace kestrun::ui {

// Runs a message box modally and returns the button that closed it (null
// when it was closed otherwise). Its texts are shown as plain text.
//
// With KESTRUN_PRINT_MESSAGE_BOXES set to "1" the box is not shown: its icon,
// title and text go to standard error as one tab-separated line, and the
// button whose text equals KESTRUN_MESSAGE_BOX_ANSWER counts as clicked,
// else the escape button. Start-up tests read the boxes of a program that
// runs without anyone to press OK.
QAbstractButton* execMessageBox(QMessageBox& box);

// A box with one OK button, as every plain notice of the program is.
void showNotice(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text);

} // namespace kestrun::ui

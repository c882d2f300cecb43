#include "app/message_box.h"

#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <cstdio>

namespace kestrun::ui {
namespace {

bool printsMessageBoxes()
{
    return qEnvironmentVariable("KESTRUN_PRINT_MESSAGE_BOXES") == QStringLiteral("1");
}

QString iconName(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Information:
        return QStringLiteral("information");
    case QMessageBox::Warning:
        return QStringLiteral("warning");
    case QMessageBox::Critical:
        return QStringLiteral("critical");
    case QMessageBox::Question:
        return QStringLiteral("question");
    case QMessageBox::NoIcon:
        break;
    }
    return QStringLiteral("none");
}

QAbstractButton* printedAnswer(QMessageBox& box)
{
    const QString line = iconName(box.icon()) + QLatin1Char('\t') + box.windowTitle() + QLatin1Char('\t') + box.text()
        + QLatin1Char('\n');
    std::fputs(line.toUtf8().constData(), stderr);
    std::fflush(stderr);

    const QString answer = qEnvironmentVariable("KESTRUN_MESSAGE_BOX_ANSWER");
    const QList<QAbstractButton*> buttons = box.buttons();
    for (QAbstractButton* button : buttons) {
        if (!answer.isEmpty() && button->text() == answer)
            return button;
    }
    return box.escapeButton();
}

} // namespace

QAbstractButton* execMessageBox(QMessageBox& box)
{
    // Boxes carry names from the device, the catalogue and the tools; none of
    // the program's texts is markup, so nothing in them is read as such (a
    // link in an app's name would otherwise become one that opens).
    box.setTextFormat(Qt::PlainText);
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    // Qt's Russian translation leaves the OK button in Latin letters.
    if (QAbstractButton* ok = box.button(QMessageBox::Ok);
        ok && ok->text().remove(QLatin1Char('&')) == QStringLiteral("OK"))
        ok->setText(QStringLiteral("ОК"));
    if (printsMessageBoxes())
        return printedAnswer(box);
    box.exec();
    return box.clickedButton();
}

void showNotice(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    execMessageBox(box);
}

} // namespace kestrun::ui

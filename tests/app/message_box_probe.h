#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

namespace kestrun::test {

// The message box that stands open now; null when none does.
inline QMessageBox* openMessageBox()
{
    QMessageBox* open = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            open = box;
    }
    return open;
}

// Answers the real message boxes that open while it lives, as a person
// would, and keeps what each of them said: for the boxes whose informative
// text, buttons and default button matter (the printed boxes show their
// title and text only).
class MessageBoxProbe {
public:
    struct Box {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
        QString informative;
        Qt::TextFormat informativeFormat = Qt::AutoText;
        QString defaultButton;
        QStringList buttons;
    };
    // The text of the button to press; a box with no such button is closed
    // with its escape button.
    using Answer = std::function<QString(const Box&)>;

    explicit MessageBoxProbe(Answer answer)
        : m_answer(std::move(answer))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answerOpenBox(); });
        m_timer.start();
    }

    const std::vector<Box>& boxes() const { return m_boxes; }

private:
    void answerOpenBox()
    {
        QMessageBox* open = openMessageBox();
        if (!open)
            return;
        Box seen;
        seen.icon = open->icon();
        seen.title = open->windowTitle();
        seen.text = open->text();
        seen.informative = open->informativeText();
        if (auto* label = open->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            seen.informativeFormat = label->textFormat();
        seen.defaultButton = open->defaultButton() ? open->defaultButton()->text() : QString();
        for (QAbstractButton* button : open->buttons())
            seen.buttons << button->text();
        m_boxes.push_back(seen);

        const QString wanted = m_answer(seen);
        QAbstractButton* press = open->escapeButton();
        for (QAbstractButton* button : open->buttons()) {
            if (button->text() == wanted)
                press = button;
        }
        if (press)
            press->click();
        else
            open->reject();
    }

    Answer m_answer;
    QTimer m_timer;
    std::vector<Box> m_boxes;
};

} // namespace kestrun::test

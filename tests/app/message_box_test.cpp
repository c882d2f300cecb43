/*
 * Checks the message box helpers by letting a MessageBoxProbe answer each box from its timer while
 * the box runs. execMessageBox must show the main and informative texts as plain text and return
 * the pressed button. showNotice must offer a single Cyrillic OK button.
 */
#include "app/message_box.h"
#include "tests/app/message_box_probe.h"

#include <gtest/gtest.h>

namespace kestrun::ui {
namespace {

// Names in boxes come from devices, catalogues and tools: markup in them
// stays text, in the main and the informative line alike.
TEST(MessageBox, ShowsItsTextsAsPlainText)
{
    const QString name = QStringLiteral("<a href=\"https://example.org\">Приложение</a>");
    QMessageBox box(QMessageBox::Question, QStringLiteral("Установить?"), name, QMessageBox::Ok | QMessageBox::Cancel);
    box.setInformativeText(QStringLiteral("<b>%1</b>").arg(name));
    Qt::TextFormat mainFormat = Qt::AutoText;
    // The callback runs while the box is open inside execMessageBox, so it reads the text format
    // the helper has set by then. Answering with Cancel's text makes the probe click Cancel, and
    // exec must return that button.
    test::MessageBoxProbe probe([&](const test::MessageBoxProbe::Box&) {
        mainFormat = box.textFormat();
        return box.button(QMessageBox::Cancel)->text();
    });

    EXPECT_EQ(execMessageBox(box), box.button(QMessageBox::Cancel));
    ASSERT_EQ(probe.boxes().size(), 1u);
    EXPECT_EQ(mainFormat, Qt::PlainText);
    EXPECT_EQ(probe.boxes()[0].text, name);
    EXPECT_EQ(probe.boxes()[0].informativeFormat, Qt::PlainText);
}

TEST(MessageBox, NoticesSayOkInRussian)
{
    QStringList buttons;
    test::MessageBoxProbe probe([&](const test::MessageBoxProbe::Box& seen) {
        buttons = seen.buttons;
        return QStringLiteral("ОК");
    });
    showNotice(QMessageBox::Information, nullptr, QStringLiteral("Готово"), QStringLiteral("Приложение установлено."));
    ASSERT_EQ(probe.boxes().size(), 1u);
    EXPECT_EQ(buttons, QStringList { QStringLiteral("ОК") });
}

} // namespace
} // namespace kestrun::ui

#include "ui/table_column_fit.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QTableWidget>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <functional>
#include <gtest/gtest.h>

namespace kestrun::ui {
namespace {

const QString kLongTail = QStringLiteral(" — приложение с очень длинным названием, которое не помещается в колонку");

// The text a person reads in the tool tip: Qt renders one that looks like
// markup as markup.
QString shownAs(const QString& toolTip)
{
    return Qt::mightBeRichText(toolTip) ? QTextDocumentFragment::fromHtml(toolTip).toPlainText() : toolTip;
}

// The tool tip the table shows when the pointer rests on the cell; empty
// when it shows none.
QString hoverToolTip(QTableWidget& table, int row, int column)
{
    // A tool tip asked to hide stays a moment to fade: the last one goes
    // at once, so that what follows is this cell's alone.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel"))
            delete widget;
    }
    const QPoint pos = table.visualRect(table.model()->index(row, column)).center();
    QHelpEvent event(QEvent::ToolTip, pos, table.viewport()->mapToGlobal(pos));
    QApplication::sendEvent(table.viewport(), &event);
    return QToolTip::isVisible() ? shownAs(QToolTip::text()) : QString();
}

// A name cut short shows its whole text in the tool tip, as text even when it
// looks like markup: names come from the catalogue and the device. The
// item's own tool tip stays what its caller set.
TEST(TableColumnFit, ACutNameShowsItsWholeTextAsText)
{
    const struct {
        const char* name;
        QString text;
        QString own;
        QString shown; // empty: no tool tip
    } cases[] = {
        { "plain", QStringLiteral("Госуслуги") + kLongTail, QString(), QStringLiteral("Госуслуги") + kLongTail },
        { "bold", QStringLiteral("<b>Анна</b>") + kLongTail, QString(), QStringLiteral("<b>Анна</b>") + kLongTail },
        { "image", QStringLiteral("<img src=\"x\">") + kLongTail, QString(),
            QStringLiteral("<img src=\"x\">") + kLongTail },
        { "with own tip", QStringLiteral("<i>Анна</i>") + kLongTail, QStringLiteral("Ещё не скачано"),
            QStringLiteral("<i>Анна</i>") + kLongTail + QStringLiteral("\nЕщё не скачано") },
        { "with own rich tip", QStringLiteral("<i>Анна</i>") + kLongTail, QStringLiteral("<b>Ещё</b> не скачано"),
            QStringLiteral("<i>Анна</i>") + kLongTail + QStringLiteral("\nЕщё не скачано") },
        { "own tip holds the name", QStringLiteral("Госуслуги") + kLongTail,
            QStringLiteral("Госуслуги") + kLongTail + QStringLiteral(" (1.2)"),
            QStringLiteral("Госуслуги") + kLongTail + QStringLiteral(" (1.2)") },
        { "not cut", QStringLiteral("<b>VK</b>"), QString(), QString() },
        { "not cut, own tip", QStringLiteral("VK"), QStringLiteral("com.vk.vkclient"),
            QStringLiteral("com.vk.vkclient") },
    };
    for (const auto& c : cases) {
        QTableWidget table(1, 2);
        table.resize(260, 120);
        table.horizontalHeader()->setStretchLastSection(false);
        auto* item = new QTableWidgetItem(c.text);
        if (!c.own.isEmpty())
            item->setToolTip(c.own);
        table.setItem(0, 0, item);
        table.setItem(0, 1, new QTableWidgetItem(QStringLiteral("1457856316")));
        table.show();
        auto* fit = new TableColumnFit(&table, 0, { 1 });
        fit->fit();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
        EXPECT_EQ(hoverToolTip(table, 0, 0).replace(QStringLiteral("\n\n"), QStringLiteral("\n")).toStdString(),
            c.shown.toStdString())
            << c.name;
        EXPECT_EQ(shownAs(fit->toolTipFor(table.model()->index(0, 0)))
                      .replace(QStringLiteral("\n\n"), QStringLiteral("\n"))
                      .toStdString(),
            c.shown.toStdString())
            << c.name;
        EXPECT_EQ(item->toolTip(), c.own) << c.name;
    }
}

// The tool tip follows the column's width when the pointer rests on the cell:
// it appears once the column cuts the text and goes once it no longer does;
// the capped column is cut like the name column, a content column never.
TEST(TableColumnFit, ACellShowsItsTextWhileItsColumnCutsIt)
{
    const QString name = QStringLiteral("Госуслуги") + kLongTail;
    const QString storeName = QStringLiteral("Госуслуги: портал государственных услуг Российской Федерации");
    QTableWidget table(1, 3);
    table.setItem(0, 0, new QTableWidgetItem(name));
    table.setItem(0, 1, new QTableWidgetItem(storeName));
    table.setItem(0, 2, new QTableWidgetItem(QStringLiteral("1457856316")));
    table.resize(300, 120);
    table.show();
    new TableColumnFit(&table, 0, { 2 }, 1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    EXPECT_EQ(hoverToolTip(table, 0, 0), name);
    EXPECT_EQ(hoverToolTip(table, 0, 1), storeName);
    EXPECT_EQ(hoverToolTip(table, 0, 2), QString());

    table.resize(2400, 120);
    QCoreApplication::processEvents();
    EXPECT_EQ(hoverToolTip(table, 0, 0), QString());
    EXPECT_EQ(hoverToolTip(table, 0, 1), QString());

    // A tool tip its caller sets later is the item's own and is shown, led
    // by the text once the column cuts it again.
    table.item(0, 0)->setToolTip(QStringLiteral("Ещё не скачано"));
    EXPECT_EQ(hoverToolTip(table, 0, 0), QStringLiteral("Ещё не скачано"));
    table.resize(300, 120);
    QCoreApplication::processEvents();
    EXPECT_EQ(hoverToolTip(table, 0, 0), name + QStringLiteral("\n\nЕщё не скачано"));
    EXPECT_EQ(table.item(0, 0)->toolTip(), QStringLiteral("Ещё не скачано"));
}

// Content widths are measured once per change of the rows, so every change
// that can widen or narrow a cell is measured again at the next fit.
TEST(TableColumnFit, ContentColumnsFollowEveryChangeOfTheirCells)
{
    const QString wide = QStringLiteral("1457856316145785631614578563");
    const struct {
        const char* name;
        std::function<void(QTableWidget&)> change;
        bool wider;
    } cases[] = {
        { "a longer text", [&](QTableWidget& t) { t.item(1, 1)->setText(wide); }, true },
        { "a new row",
            [&](QTableWidget& t) {
                t.insertRow(2);
                t.setItem(2, 1, new QTableWidgetItem(wide));
            },
            true },
        { "an item in an empty cell", [&](QTableWidget& t) { t.setItem(2, 1, new QTableWidgetItem(wide)); }, true },
        { "the widest item taken", [](QTableWidget& t) { delete t.takeItem(0, 1); }, false },
        { "the widest row gone", [](QTableWidget& t) { t.removeRow(0); }, false },
        { "a shorter text", [](QTableWidget& t) { t.item(0, 1)->setText(QStringLiteral("1")); }, false },
        { "the rows cleared", [](QTableWidget& t) { t.setRowCount(0); }, false },
        { "a larger font",
            [](QTableWidget& t) {
                QFont font = t.font();
                font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() * 2 : 30);
                t.setFont(font);
            },
            true },
        { "a larger icon",
            [](QTableWidget& t) {
                QPixmap pixmap(8, 8);
                pixmap.fill(Qt::red);
                t.item(0, 1)->setIcon(QIcon(pixmap));
                t.setIconSize(QSize(64, 64));
            },
            true },
    };
    for (const auto& c : cases) {
        QTableWidget table(3, 2);
        table.resize(600, 300);
        table.setItem(0, 0, new QTableWidgetItem(QStringLiteral("Госуслуги")));
        table.setItem(0, 1, new QTableWidgetItem(QStringLiteral("1457856316")));
        table.setItem(1, 0, new QTableWidgetItem(QStringLiteral("VK")));
        table.setItem(1, 1, new QTableWidgetItem(QStringLiteral("1")));
        table.setItem(2, 0, new QTableWidgetItem(QStringLiteral("Почта"))); // no number yet
        table.show();
        auto* fit = new TableColumnFit(&table, 0, { 1 });
        fit->fit();
        const int before = table.columnWidth(1);
        c.change(table);
        fit->fit();
        if (c.wider)
            EXPECT_GT(table.columnWidth(1), before) << c.name;
        else
            EXPECT_LT(table.columnWidth(1), before) << c.name;
    }
}

} // namespace
} // namespace kestrun::ui

#include "ui/table_column_fit.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QTextDocumentFragment>
#include <gtest/gtest.h>

namespace kestrun::ui {
namespace {

// The text a person reads in the tool tip: Qt renders one that looks like
// markup as markup.
QString shownAs(const QString& toolTip)
{
    return Qt::mightBeRichText(toolTip) ? QTextDocumentFragment::fromHtml(toolTip).toPlainText() : toolTip;
}

// A name cut short shows its whole text in the tool tip, as text even when it
// looks like markup: names come from the catalogue and the device.
TEST(TableColumnFit, ACutNameShowsItsWholeTextAsText)
{
    const QString tail = QStringLiteral(" — приложение с очень длинным названием, которое не помещается в колонку");
    const struct {
        const char* name;
        QString text;
        QString own;
        QString shown; // empty: no tool tip
    } cases[] = {
        { "plain", QStringLiteral("Госуслуги") + tail, QString(), QStringLiteral("Госуслуги") + tail },
        { "bold", QStringLiteral("<b>Анна</b>") + tail, QString(), QStringLiteral("<b>Анна</b>") + tail },
        { "image", QStringLiteral("<img src=\"x\">") + tail, QString(), QStringLiteral("<img src=\"x\">") + tail },
        { "with own tip", QStringLiteral("<i>Анна</i>") + tail, QStringLiteral("Ещё не скачано"),
            QStringLiteral("<i>Анна</i>") + tail + QStringLiteral("\nЕщё не скачано") },
        { "not cut", QStringLiteral("<b>VK</b>"), QString(), QString() },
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
        EXPECT_EQ(shownAs(item->toolTip()).replace(QStringLiteral("\n\n"), QStringLiteral("\n")).toStdString(),
            c.shown.toStdString())
            << c.name;
    }
}

} // namespace
} // namespace kestrun::ui

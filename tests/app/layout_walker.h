/*
 * Checks a widget tree for layout faults, reporting each as one readable line. walk stores the
 * root and empties the fault list, then visit goes depth first. At each widget it runs the checks
 * for that widget's type, gathers the visible children that are not windows of their own, and
 * checks those children against their parent and against each other before descending into them.
 * Every check reports through fault, which records the widget's position relative to the stored
 * root. That root must therefore be set before any check runs.
 */
#pragma once

#include "ui/table_column_fit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QWidget>
#include <QtMath>
#include <algorithm>
#include <string>
#include <vector>

namespace kestrun::test {

// Walks the visible widgets under a root as a person sees them and lists
// every text that does not fit its widget and every two visible siblings
// that overlap. One pixel of rounding is forgiven.
class LayoutWalker {
public:
    // Returns only the faults from this call. The list is cleared first, so one walker can be
    // reused for several roots.
    std::vector<std::string> walk(QWidget* root)
    {
        // fault maps every position to this root, so it must be stored before visit starts.
        m_root = root;
        m_faults.clear();
        visit(root);
        return m_faults;
    }

private:
    // Used by shrinking rectangles by this much on every side, or by adding it to the room a text
    // is allowed. A child at 0,0 100x20 is tested as 1,1 98x18, so a neighbour starting at x=98
    // (two shared columns) still passes.
    static constexpr int kSlack = 1;

    // Builds the name used in reports: the class name, then "#objectName" if one is set, then the
    // first 60 characters of a label's or button's text.
    static QString describe(const QWidget* widget)
    {
        QString text;
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            text = label->text();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            text = button->text();
        QString name = QString::fromLatin1(widget->metaObject()->className());
        if (!widget->objectName().isEmpty())
            name += QLatin1Char('#') + widget->objectName();
        if (!text.isEmpty())
            name += QStringLiteral(" «%1»").arg(text.left(60));
        return name;
    }

    // Formats "name at x,y WxH: what" and appends it as a std::string.
    void fault(const QWidget* widget, const QString& what)
    {
        // The position is mapped to the walk's root, so faults in nested widgets share one frame
        // of reference.
        const QRect where(widget->mapTo(m_root, QPoint(0, 0)), widget->size());
        m_faults.push_back(QStringLiteral("%1 at %2,%3 %4x%5: %6")
                               .arg(describe(widget))
                               .arg(where.x())
                               .arg(where.y())
                               .arg(where.width())
                               .arg(where.height())
                               .arg(what)
                               .toStdString());
    }

    // isVisible is false if any ancestor is hidden. Windows such as dialogs or popups are skipped
    // because they are laid out apart from their parent.
    static bool shown(const QWidget* widget) { return widget->isVisible() && !widget->isWindow(); }

    // Labels and buttons are exclusive. Tables and scroll areas are tested independently, so a
    // QTableWidget reaches both checkTable and checkScrollArea.
    void visit(QWidget* widget)
    {
        if (auto* label = qobject_cast<QLabel*>(widget))
            checkLabel(label);
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            checkButton(button);
        if (auto* table = qobject_cast<QTableWidget*>(widget))
            checkTable(table);
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget))
            checkScrollArea(area);

        // Only shown children are collected. Hidden ones take no part in overlap tests and are not
        // descended into.
        std::vector<QWidget*> children;
        for (QObject* object : widget->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (child && shown(child))
                children.push_back(child);
        }
        // Siblings are compared here, once per parent, before any child's subtree is visited.
        checkSiblings(widget, children);
        for (QWidget* child : children)
            visit(child);
    }

    // Two visible siblings share no pixel; a child stays inside its parent,
    // unless the parent is a scroll area's viewport, which shows a part of it.
    void checkSiblings(QWidget* parent, const std::vector<QWidget*>& children)
    {
        // If parent is the viewport of a scroll area, its children may legitimately extend past
        // it, because only part of them is visible. A null parentWidget gives a null area here.
        const auto* area = qobject_cast<QAbstractScrollArea*>(parent->parentWidget());
        const bool viewport = area && area->viewport() == parent;
        for (std::size_t i = 0; i < children.size(); ++i) {
            const QRect mine = children[i]->geometry().adjusted(kSlack, kSlack, -kSlack, -kSlack);
            // Containment is skipped for a viewport's content, but overlaps are still checked
            // below.
            if (!viewport && !parent->rect().contains(mine))
                fault(children[i], QStringLiteral("leaves its parent %1").arg(describe(parent)));
            // Each pair is compared once (j > i), and the fault is reported on the earlier child
            // only.
            for (std::size_t j = i + 1; j < children.size(); ++j) {
                if (mine.intersects(children[j]->geometry().adjusted(kSlack, kSlack, -kSlack, -kSlack)))
                    fault(children[i], QStringLiteral("overlaps %1").arg(describe(children[j])));
            }
        }
    }

    // The widest line of a plain or rich text in a font.
    static int textWidth(const QString& text, const QFont& font, bool rich)
    {
        // Rich text is measured by laying it out in a QTextDocument with zero margin. idealWidth
        // is rounded up, so 120.3 counts as 121.
        if (rich) {
            QTextDocument document;
            document.setDefaultFont(font);
            document.setDocumentMargin(0);
            document.setHtml(text);
            return qCeil(document.idealWidth());
        }
        // Plain text is measured line by line, and the widest line decides the result.
        const QFontMetrics metrics(font);
        int widest = 0;
        for (const QString& line : text.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        return widest;
    }

    // Words as the line breaker sees them: a zero-width space breaks too.
    // A word the label's tool tip shows whole (a long path, which offers no
    // place to wrap) may be cut, as a table cell's text may.
    static int widestWord(const QString& text, const QFont& font, const QString& toolTip)
    {
        // A rich tool tip is reduced to plain text, so the words can be matched against what the
        // user actually reads.
        const QString tip
            = Qt::mightBeRichText(toolTip) ? QTextDocumentFragment::fromHtml(toolTip).toPlainText() : toolTip;
        const QFontMetrics metrics(font);
        int widest = 0;
        for (const QString& word :
            text.split(QRegularExpression(QStringLiteral("[\\s\\x{200B}]+")), Qt::SkipEmptyParts)) {
            // With an empty tool tip, no word is contained in it, so every word is measured.
            if (!tip.contains(word))
                widest = std::max(widest, metrics.horizontalAdvance(word));
        }
        return widest;
    }

    void checkLabel(QLabel* label)
    {
        // Empty labels and labels showing a pixmap are not measured.
        if (label->text().isEmpty() || (label->pixmap().isNull() == false))
            return;
        // AutoText counts as rich only when Qt's heuristic says so, matching how QLabel itself
        // would render it.
        const bool rich = label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        QRect room = label->contentsRect();
        // The margin counts on both sides. A positive indent is added once, and a negative indent
        // (the default, meaning automatic) adds nothing.
        int inset = 2 * label->margin();
        if (label->indent() > 0)
            inset += label->indent();
        const int width = room.width() - inset;
        // A wrapping label only needs each word to fit, plus enough height for the wrapped text at
        // its current width.
        if (label->wordWrap()) {
            const QString plain = rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
            const int widest = widestWord(plain, label->font(), label->toolTip());
            if (widest > width + kSlack)
                fault(label, QStringLiteral("a word needs %1 px of %2").arg(widest).arg(width));
            // heightForWidth gives the height the label wants at its current width. A shorter
            // label would clip its last lines.
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height() + kSlack)
                fault(label, QStringLiteral("needs %1 px of height, has %2").arg(needed).arg(label->height()));
            return;
        }
        // A label that does not wrap must fit its widest line.
        const int needed = textWidth(label->text(), label->font(), rich);
        if (needed > width + kSlack)
            fault(label, QStringLiteral("needs %1 px of width, has %2").arg(needed).arg(width));
        // The line count comes from "\n", so two lines at a font height of 16 need 32 px. The
        // check passes down to a contents height of 29, because 3 px are forgiven.
        const int lines = int(label->text().count(QLatin1Char('\n'))) + 1;
        const int height = QFontMetrics(label->font()).height() * lines;
        // Height is checked only for plain text, since rich text may size its lines differently
        // from the font's height.
        if (!rich && height > room.height() + kSlack + 2)
            fault(label, QStringLiteral("needs %1 px of height, has %2").arg(height).arg(room.height()));
    }

    void checkButton(QAbstractButton* button)
    {
        if (button->text().isEmpty())
            return;
        // The option is filled as the button would paint itself, so the style computes the same
        // content rectangle.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        // Only push buttons, check boxes and radio buttons are measured. Tool buttons and other
        // buttons return without a check.
        QStyle::SubElement element = QStyle::SE_PushButtonContents;
        if (qobject_cast<QCheckBox*>(button))
            element = QStyle::SE_CheckBoxContents;
        else if (qobject_cast<QRadioButton*>(button))
            element = QStyle::SE_RadioButtonContents;
        else if (!qobject_cast<QPushButton*>(button))
            return;
        // This is the room the style leaves for text after the frame, indicator and padding.
        const QRect room = button->style()->subElementRect(element, &option, button);
        int needed = button->fontMetrics().horizontalAdvance(button->text());
        // The icon adds its width plus 4 px, for push buttons only.
        if (!button->icon().isNull() && element == QStyle::SE_PushButtonContents)
            needed += button->iconSize().width() + 4;
        if (needed > room.width() + kSlack)
            fault(button, QStringLiteral("needs %1 px of width, has %2").arg(needed).arg(room.width()));
        // As with labels, the text may be up to 3 px taller than the room.
        if (button->fontMetrics().height() > room.height() + kSlack + 2)
            fault(button,
                QStringLiteral("needs %1 px of height, has %2").arg(button->fontMetrics().height()).arg(room.height()));
    }

    // A cell's text fits its column, or is elided with the whole text in its
    // tool tip; the headings fit; the columns stay inside the view.
    void checkTable(QTableWidget* table)
    {
        QHeaderView* header = table->horizontalHeader();
        // Columns may be wider than the viewport only when a horizontal scroll bar can appear.
        if (table->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
            && header->length() > table->viewport()->width() + kSlack)
            fault(table,
                QStringLiteral("columns take %1 px of %2").arg(header->length()).arg(table->viewport()->width()));
        for (int column = 0; column < table->columnCount(); ++column) {
            // Hidden columns are skipped, and so are hidden rows below.
            if (table->isColumnHidden(column))
                continue;
            const int width = table->columnWidth(column);
            const QTableWidgetItem* heading = table->horizontalHeaderItem(column);
            // Headings are checked only when the header is visible and the heading has text.
            if (header->isVisible() && heading && !heading->text().isEmpty()) {
                // This is the width the header needs to show the heading without cutting it.
                const int needed = header->sectionSizeHint(column);
                if (needed > width + kSlack)
                    fault(table,
                        QStringLiteral("heading «%1» needs %2 px, has %3").arg(heading->text()).arg(needed).arg(width));
            }
            for (int row = 0; row < table->rowCount(); ++row) {
                const QTableWidgetItem* item = table->item(row, column);
                // Empty and missing cells are not measured.
                if (table->isRowHidden(row) || !item || item->text().isEmpty())
                    continue;
                const QModelIndex index = table->model()->index(row, column);
                const int needed = table->sizeHintForIndex(index).width();
                // What the table shows on hover: its fitter composes the tip
                // of a cut cell then.
                const ui::TableColumnFit* fit = ui::TableColumnFit::of(table);
                // If a fitter is attached, its composed tool tip is what the user sees. Otherwise
                // the item's own tool tip is used.
                const QString shown = fit ? fit->toolTipFor(index) : item->toolTip();
                // A cut cell passes if the shown tool tip contains its full text.
                if (needed > width + kSlack && !shown.contains(item->text()))
                    fault(table,
                        QStringLiteral("cell «%1» needs %2 px, has %3 and no tool tip with it")
                            .arg(item->text().left(40))
                            .arg(needed)
                            .arg(width));
            }
        }
    }

    // With its scroll bar switched off, a scroll area shows all of its widget.
    void checkScrollArea(QAbstractScrollArea* area)
    {
        // Tables are skipped because checkTable already compares their columns with the viewport.
        if (qobject_cast<QTableWidget*>(area))
            return;
        const QWidget* viewport = area->viewport();
        // The viewport's visible direct children are the scrolled content.
        for (QObject* object : viewport->children()) {
            auto* content = qobject_cast<QWidget*>(object);
            if (!content || !shown(content))
                continue;
            // Each direction is checked only where its scroll bar is always off. Otherwise
            // scrolling reaches what lies beyond.
            if (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
                && content->width() > viewport->width() + kSlack)
                fault(content,
                    QStringLiteral("wider than its scroll area (%1 px), which has no scroll bar")
                        .arg(viewport->width()));
            if (area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
                && content->height() > viewport->height() + kSlack)
                fault(content,
                    QStringLiteral("taller than its scroll area (%1 px), which has no scroll bar")
                        .arg(viewport->height()));
        }
    }

    // Set by walk. Used only by fault, for mapping positions.
    QWidget* m_root = nullptr;
    // Collects the faults of the current walk. walk returns a copy of it.
    std::vector<std::string> m_faults;
};

} // namespace kestrun::test

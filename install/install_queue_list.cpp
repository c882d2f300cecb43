/*
 * Paints the install queue as stacked rows inside one widget. It keeps each row's height at the
 * current width in m_heights and each row's top in m_tops. setEntries compares the incoming
 * entries with the kept ones, measures only those whose drawn fields differ, re-places rows from
 * the first whose height changed, and asks for a repaint of only the affected span. resizeEvent
 * and font changes re-measure every row. heightForWidth answers from the kept tops at the current
 * width, and measures and caches for any other width. measure and paintEvent use the same
 * geometry, so a change to one must be made in the other.
 */
#include "install/install_queue_list.h"

#include "ui/glyph.h"
#include "ui/theme.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

namespace kestrun::ui {
namespace {

// The row as the install screen draws it: the state mark, a column of the
// name with its message and warning under it, and the state text at the
// right, with a line indented to the text between two rows.
constexpr int kMark = 17;
// Horizontal gap after the mark and again before the state text; measure and paintEvent both
// subtract it twice from the width.
constexpr int kGap = 11;
// Space above and below each row's content; a row is 2 * kPadding taller than its tallest part.
constexpr int kPadding = 7;
// Vertical space between stacked lines in the text column; n lines get n - 1 gaps.
constexpr int kLineGap = 2;
// Left edge of the text column and of the separator line: 17 + 11 = 28 pixels.
constexpr int kTextLeft = kMark + kGap;
// Each row's top is the previous row's bottom plus this one-pixel line.
constexpr int kSeparator = 1;
// Height passed to boundingRect so wrapped text is never cut short, and width passed when the
// state text must stay on one line.
constexpr int kTall = 100000;

// Installing, Installed and Failed have their own text; every other value, Waiting included, gets
// the waiting text.
const char* stateText(int state)
{
    switch (state) {
    case InstallQueueEntry::Installing:
        return "ставится сейчас";
    case InstallQueueEntry::Installed:
        return "установлено";
    case InstallQueueEntry::Failed:
        return "не установилось";
    default:
        return "ждёт очереди";
    }
}

// The index into m_marks and into paintEvent's glyph and tone tables. Installing through Failed
// map to their own value, and anything else maps to slot 0, the pending glyph.
std::size_t markIndex(int state)
{
    return state >= InstallQueueEntry::Installing && state <= InstallQueueEntry::Failed
        ? static_cast<std::size_t>(state)
        : 0;
}

// Only the fields that are drawn are compared: an entry equal on all four is skipped by
// setEntries, which neither re-measures nor repaints it.
bool sameLook(const InstallQueueEntry& a, const InstallQueueEntry& b)
{
    return a.name == b.name && a.state == b.state && a.message == b.message && a.warning == b.warning;
}

// The failure message is part of a row only while the entry is Failed. measure, paintEvent and
// rowTexts all ask here, so they agree on which lines exist.
bool showsMessage(const InstallQueueEntry& entry)
{
    return entry.state == InstallQueueEntry::Failed && !entry.message.isEmpty();
}

// Left-aligned layout inside a width limit and a very tall box, so the size returned is the full
// wrapped height.
QSize textSize(const QFontMetrics& metrics, int width, int flags, const QString& text)
{
    return metrics.boundingRect(QRect(0, 0, width, kTall), Qt::AlignLeft | flags, text).size();
}

// Theme colours are kept as strings and parsed at each use.
QColor colour(const QString& value)
{
    return QColor::fromString(value);
}

} // namespace

InstallQueueList::InstallQueueList(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("installQueueList"));
    // Rows above a change never move: only what changed or moved is painted.
    setAttribute(Qt::WA_StaticContents);
    // Height-for-width lets layouts ask heightForWidth, since word wrapping makes the height
    // depend on the width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

InstallQueueList::~InstallQueueList() = default;

InstallQueueList::Fonts InstallQueueList::fonts() const
{
    // All three fonts start from the widget's font, so a font change reaches them; only the pixel
    // size and the weight are fixed here.
    Fonts made { font(), font(), font() };
    made.name.setPixelSize(14);
    made.name.setWeight(QFont::Medium);
    made.nameInstalling.setPixelSize(14);
    made.nameInstalling.setWeight(QFont::DemiBold);
    made.small.setPixelSize(12);
    made.small.setWeight(QFont::Normal);
    return made;
}

// The text column gets what remains after the mark, two gaps and the unwrapped state text, never
// less than 1. For example, width 400 and state width 80 give 400 - 28 - 11 - 80 = 281. The column
// sums the name, the message and the warning with kLineGap between them: a name 18 tall with a
// warning 15 tall gives 18 + 2 + 15 = 35, so the row is 14 + max(17, 35, state height).
int InstallQueueList::measure(const InstallQueueEntry& entry, int width, const Fonts& fonts) const
{
    const QFontMetrics small(fonts.small);
    const QSize state = textSize(small, kTall, 0, QString::fromUtf8(stateText(entry.state)));
    const int textWidth = std::max(1, width - kTextLeft - kGap - state.width());
    const bool installing = entry.state == InstallQueueEntry::Installing;
    int column = textSize(
        QFontMetrics(installing ? fonts.nameInstalling : fonts.name), textWidth, Qt::TextWordWrap, entry.name)
                     .height();
    if (showsMessage(entry))
        column += kLineGap + textSize(small, textWidth, Qt::TextWordWrap, entry.message).height();
    if (!entry.warning.isEmpty())
        column += kLineGap + textSize(small, textWidth, Qt::TextWordWrap, entry.warning).height();
    return 2 * kPadding + std::max({ kMark, column, state.height() });
}

// Recomputes tops from row from onward; m_tops[from] must already be right, and m_tops[0] stays 0.
// Heights 40 and 50 give tops 0, 41, 92. The last element therefore includes one trailing
// separator, which heightForWidth subtracts.
void InstallQueueList::placeRows(std::size_t from)
{
    m_tops.resize(m_heights.size() + 1);
    for (std::size_t i = from; i < m_heights.size(); ++i)
        m_tops[i + 1] = m_tops[i] + m_heights[i] + kSeparator;
}

// Must run after m_width is set, since every row is measured at m_width.
void InstallQueueList::measureAll()
{
    const Fonts made = fonts();
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        m_heights[i] = measure(m_entries[i], m_width, made);
    placeRows(0);
}

// Measures and repaints only the entries whose drawn fields changed. For example, with five rows,
// if row 2's height goes from 40 to 56, rows from 2 onward are re-placed and repainted as one
// span, while any other changed row is repainted alone.
void InstallQueueList::setEntries(const std::vector<InstallQueueEntry>& entries)
{
    // Bottom before the change, so that a shorter list still repaints the area it leaves behind.
    const int oldBottom = m_tops.back();
    // moved ends as the first row whose top may change. It starts at the shorter length: the first
    // appended row, or the end of a shrunk list.
    std::size_t moved = m_entries.size() > entries.size() ? entries.size() : m_entries.size();
    const bool shrunk = m_entries.size() > entries.size();
    m_entries.resize(std::min(m_entries.size(), entries.size()));
    m_heights.resize(m_entries.size());
    std::vector<std::size_t> changed;
    const Fonts made = fonts();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i < m_entries.size()) {
            if (sameLook(m_entries[i], entries[i]))
                continue;
            m_entries[i] = entries[i];
        } else {
            m_entries.push_back(entries[i]);
            // -1 never equals a measured height, so every appended row counts as having changed
            // height.
            m_heights.push_back(-1);
        }
        changed.push_back(i);
        // Before the first resize the width is unknown, so rows get height 0; resizeEvent measures
        // them all later.
        const int height = m_width < 0 ? 0 : measure(m_entries[i], m_width, made);
        if (height != m_heights[i]) {
            m_heights[i] = height;
            moved = std::min(moved, i);
        }
    }
    // Nothing drawn differs, so the cached height and the geometry stay valid.
    if (changed.empty() && !shrunk)
        return;
    // Any change invalidates the height cached by heightForWidth for another width.
    m_askedWidth = -1;
    // Rows from moved onward shift, or the list got shorter, so layout must hear of the new
    // height.
    const bool grows = moved < m_entries.size() || shrunk;
    if (grows) {
        placeRows(moved);
        updateGeometry();
        const int top = m_tops[moved];
        // One rect from the first shifted row down to the lower of the old and new bottoms covers
        // the moved rows and any area left empty.
        update(QRect(0, top, width(), std::max(oldBottom, m_tops.back()) - top));
    }
    for (const std::size_t i : changed) {
        // Changed rows at or below moved already lie inside that rect; when nothing moved, each
        // changed row keeps its place and is repainted alone.
        if (!grows || i < moved)
            update(rowRect(static_cast<int>(i)));
    }
}

QStringList InstallQueueList::rowTexts(int row) const
{
    QStringList texts;
    if (row < 0 || row >= rowCount())
        return texts;
    const InstallQueueEntry& entry = m_entries[static_cast<std::size_t>(row)];
    // Empty texts are skipped, so a row with no warning yields three texts, or two when the
    // message is hidden.
    for (const QString& text : { entry.name, showsMessage(entry) ? entry.message : QString(), entry.warning,
             QString::fromUtf8(stateText(entry.state)) }) {
        if (!text.isEmpty())
            texts.append(text);
    }
    return texts;
}

QRect InstallQueueList::rowRect(int row) const
{
    // Out of range gives a null rect.
    if (row < 0 || row >= rowCount())
        return {};
    const auto i = static_cast<std::size_t>(row);
    // The height excludes the separator below the row.
    return QRect(0, m_tops[i], width(), m_heights[i]);
}

int InstallQueueList::heightForWidth(int width) const
{
    if (m_entries.empty())
        return 0;
    // At the current width the kept tops are exact; the last separator is not part of the height.
    if (width == m_width)
        return m_tops.back() - kSeparator;
    // For another width every row is measured once, and the result is cached in the mutable
    // members until setEntries or a font change clears m_askedWidth.
    if (width != m_askedWidth) {
        const Fonts made = fonts();
        // Starting at minus one separator means n rows add n - 1 separators.
        int total = -kSeparator;
        for (const InstallQueueEntry& entry : m_entries)
            total += measure(entry, width, made) + kSeparator;
        m_askedWidth = width;
        m_askedHeight = total;
    }
    return m_askedHeight;
}

QSize InstallQueueList::minimumSizeHint() const
{
    const QFontMetrics small(fonts().small);
    int state = 0;
    // The widest state text among all states, so the minimum hint is the same whatever the rows
    // show.
    for (int s = InstallQueueEntry::Waiting; s <= InstallQueueEntry::Failed; ++s)
        state = std::max(state, small.horizontalAdvance(QString::fromUtf8(stateText(s))));
    // Mark, two gaps, the state text, and room for about eight average characters of name; the
    // height is left to heightForWidth.
    return QSize(kTextLeft + kGap + state + 8 * small.averageCharWidth(), 0);
}

QSize InstallQueueList::sizeHint() const
{
    const int hint = minimumSizeHint().width() * 2;
    // Once a width is known the height is the one for that width; before that, it is taken at the
    // hinted width.
    return QSize(hint, heightForWidth(m_width > 0 ? m_width : hint));
}

void InstallQueueList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A height-only resize changes no wrapping, so nothing is re-measured.
    if (width() == m_width)
        return;
    m_width = width();
    // Every row may wrap differently at the new width, so all rows are measured and the whole
    // widget is repainted.
    measureAll();
    update();
}

void InstallQueueList::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Before the first resize there is no width to measure at; resizeEvent will measure then.
    if (event->type() == QEvent::FontChange && m_width >= 0) {
        measureAll();
        m_askedWidth = -1;
        // Row heights may differ in the new font, so the layout must ask again.
        updateGeometry();
        update();
    }
}

void InstallQueueList::paintEvent(QPaintEvent* event)
{
    if (m_entries.empty())
        return;
    const Theme& theme = activeTheme();
    const Fonts made = fonts();
    const QFontMetrics small(made.small);
    const QRect area = event->rect();
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    const auto first = static_cast<std::size_t>(std::max<std::ptrdiff_t>(
        0, std::upper_bound(m_tops.begin(), m_tops.end() - 1, area.top()) - m_tops.begin() - 1));
    // Stops at the first row starting below the exposed area.
    for (std::size_t i = first; i < m_entries.size() && m_tops[i] <= area.bottom(); ++i) {
        const InstallQueueEntry& entry = m_entries[i];
        const bool installing = entry.state == InstallQueueEntry::Installing;
        const int top = m_tops[i] + kPadding;
        // The content height, which the mark, the state text and the text column are each centred
        // in.
        const int inner = m_heights[i] - 2 * kPadding;

        QPixmap& mark = m_marks[markIndex(entry.state)];
        // The pixmap is built once per state kind and again when the device pixel ratio differs,
        // for instance on another screen.
        if (mark.isNull() || mark.devicePixelRatio() != ratio) {
            // Both tables are indexed by markIndex, so their order must follow the state values it
            // returns, with slot 0 for pending.
            static const Glyph glyphs[] = { Glyph::Pending, Glyph::Bolt, Glyph::CheckCircle, Glyph::Warning };
            const QString* tones[] = { &theme.muted, &theme.accent, &theme.success, &theme.warning };
            const std::size_t k = markIndex(entry.state);
            // Brought to the screen's density as a label showing it would.
            mark = glyphPixmap(glyphs[k], colour(*tones[k]), kMark)
                       .scaled(QSize(kMark, kMark) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            // With the ratio set, drawPixmap draws it at kMark logical pixels.
            mark.setDevicePixelRatio(ratio);
        }
        painter.drawPixmap(0, top + (inner - kMark) / 2, mark);

        const QString state = QString::fromUtf8(stateText(entry.state));
        // Measured unwrapped, as in measure, and drawn flush with the widget's right edge.
        const QSize stateSize = textSize(small, kTall, 0, state);
        painter.setFont(made.small);
        painter.setPen(colour(installing ? theme.accent : theme.muted));
        painter.drawText(
            QRect(width() - stateSize.width(), top, stateSize.width(), inner), Qt::AlignLeft | Qt::AlignVCenter, state);

        // The column's lines as they stack, centred as a whole.
        const int textWidth = std::max(1, width() - kTextLeft - kGap - stateSize.width());
        // The name font and the text width repeat measure's choices; if they drift apart, painted
        // text overflows or leaves gaps inside the height kept in m_heights.
        const QFont& nameFont = installing ? made.nameInstalling : made.name;
        // Pointers into the entry, the theme and the fonts made above, all alive for this loop
        // pass.
        struct Line {
            const QString* text;
            const QFont* font;
            const QString* tone;
            int height;
        };
        std::vector<Line> lines;
        // The name is muted while waiting, accent while installing, and ink once installed or
        // failed.
        lines.push_back({ &entry.name, &nameFont,
            entry.state == InstallQueueEntry::Waiting ? &theme.muted
                : installing                          ? &theme.accent
                                                      : &theme.ink,
            textSize(QFontMetrics(nameFont), textWidth, Qt::TextWordWrap, entry.name).height() });
        if (showsMessage(entry))
            lines.push_back({ &entry.message, &made.small, &theme.muted,
                textSize(small, textWidth, Qt::TextWordWrap, entry.message).height() });
        if (!entry.warning.isEmpty())
            lines.push_back({ &entry.warning, &made.small, &theme.warning,
                textSize(small, textWidth, Qt::TextWordWrap, entry.warning).height() });
        // Starting at minus one gap matches measure's sum: line heights 18 and 15 give 35.
        int column = -kLineGap;
        for (const Line& line : lines)
            column += line.height + kLineGap;
        // When the text column is the tallest part, inner equals column and the lines start at the
        // top padding.
        int y = top + (inner - column) / 2;
        for (const Line& line : lines) {
            painter.setFont(*line.font);
            painter.setPen(colour(*line.tone));
            painter.drawText(QRect(kTextLeft, y, textWidth, line.height),
                Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, *line.text);
            y += line.height + kLineGap;
        }

        // A separator is drawn only between rows, in the one-pixel strip just above the next row's
        // top, starting at the text column.
        if (i + 1 < m_entries.size())
            painter.fillRect(
                QRect(kTextLeft, m_tops[i + 1] - kSeparator, width() - kTextLeft, kSeparator), colour(theme.border));
    }
}

} // namespace kestrun::ui

#include "ui/split_short_and_help.h"

namespace kestrun::ui {

std::pair<QString, QString> splitShortAndHelp(const QString& text, const QList<QString>& prefixes)
{
    const QString trimmed = text.trimmed();
    for (const QString& prefix : prefixes) {
        if (prefix.isEmpty() || !trimmed.startsWith(prefix, Qt::CaseSensitive))
            continue;
        QString rest = trimmed.mid(prefix.size()).trimmed();
        if (rest.startsWith(QLatin1Char('.')))
            rest = rest.mid(1).trimmed();
        return { prefix, rest };
    }

    // Only the first sentence end is tried: when it leaves one side empty the
    // message stays whole rather than being cut somewhere further on.
    for (qsizetype i = 0; i + 1 < trimmed.size(); ++i) {
        const QChar mark = trimmed.at(i);
        if ((mark != QLatin1Char('.') && mark != QLatin1Char('!') && mark != QLatin1Char('?'))
            || !trimmed.at(i + 1).isSpace())
            continue;
        const QString headline = (mark == QLatin1Char('.') ? trimmed.left(i) : trimmed.left(i + 1)).trimmed();
        const QString help = trimmed.mid(i + 1).trimmed();
        if (!headline.isEmpty() && !help.isEmpty())
            return { headline, help };
        break;
    }
    return { trimmed, QString() };
}

} // namespace kestrun::ui

/*
 * Picks the Russian noun form for a count by its last two digits and its last digit, ignoring the
 * sign, and writes the count before the noun.
 */
#include "ui/russian_count.h"

namespace kestrun::ui {

RussianPluralForm russianPluralForm(qint64 count)
{
    const qint64 n = count < 0 ? -count : count;
    const qint64 lastTwo = n % 100;
    const qint64 last = n % 10;
    // Examples: 111 and 12 end in 11 and 12 and take Many, 21 takes One, 22 takes Few, and 25 or 0
    // takes Many.
    if (lastTwo >= 11 && lastTwo <= 14)
        return RussianPluralForm::Many;
    if (last == 1)
        return RussianPluralForm::One;
    if (last >= 2 && last <= 4)
        return RussianPluralForm::Few;
    return RussianPluralForm::Many;
}

QString russianCount(qint64 count, const QString& one, const QString& few, const QString& many)
{
    switch (russianPluralForm(count)) {
    case RussianPluralForm::One:
        // The signed count is printed as given; only the choice of form ignores the sign.
        return QStringLiteral("%1 %2").arg(count).arg(one);
    case RussianPluralForm::Few:
        return QStringLiteral("%1 %2").arg(count).arg(few);
    case RussianPluralForm::Many:
        break;
    }
    return QStringLiteral("%1 %2").arg(count).arg(many);
}

QString appCount(qint64 count)
{
    return russianCount(
        count, QStringLiteral("приложение"), QStringLiteral("приложения"), QStringLiteral("приложений"));
}

} // namespace kestrun::ui

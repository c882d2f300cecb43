#pragma once

#include <QString>
#include <QtGlobal>

namespace kestrun::ui {

// Which Russian noun form goes with a number: «1 приложение», «2 приложения»,
// «5 приложений» (11-14 take the last form whatever their last digit).
enum class RussianPluralForm { One, Few, Many };

RussianPluralForm russianPluralForm(qint64 count);

// "<count> <noun>" with the noun in the form the count takes.
QString russianCount(qint64 count, const QString& one, const QString& few, const QString& many);

// «приложение», «приложения», «приложений» after the count.
QString appCount(qint64 count);

} // namespace kestrun::ui

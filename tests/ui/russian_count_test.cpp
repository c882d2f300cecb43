/*
 * Checks the Russian noun form chosen for a count: appCount writes a number with the right form of
 * one noun, russianCount does the same for any three given forms, and russianPluralForm returns
 * the form category itself.
 */
#include "ui/russian_count.h"

#include <gtest/gtest.h>

namespace kestrun::ui {
namespace {

TEST(RussianCount, NounTakesTheFormItsNumberNeeds)
{
    // The cases cover the teens: 11, 12, 14, 111 and 112 take the many form although their last
    // digit alone would ask for one or few, while 21, 101 and 1001 take one.
    const struct {
        qint64 count;
        const char* text;
    } cases[] = {
        { 0, "0 приложений" },
        { 1, "1 приложение" },
        { 2, "2 приложения" },
        { 3, "3 приложения" },
        { 4, "4 приложения" },
        { 5, "5 приложений" },
        { 11, "11 приложений" },
        { 12, "12 приложений" },
        { 14, "14 приложений" },
        { 15, "15 приложений" },
        { 21, "21 приложение" },
        { 22, "22 приложения" },
        { 25, "25 приложений" },
        { 101, "101 приложение" },
        { 111, "111 приложений" },
        { 112, "112 приложений" },
        { 123, "123 приложения" },
        { 1001, "1001 приложение" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(appCount(c.count), QString::fromUtf8(c.text)) << c.count;
}

TEST(RussianCount, FormsForOtherNouns)
{
    EXPECT_EQ(russianCount(2, QStringLiteral("шаг"), QStringLiteral("шага"), QStringLiteral("шагов")),
        QStringLiteral("2 шага"));
    EXPECT_EQ(russianPluralForm(31), RussianPluralForm::One);
    EXPECT_EQ(russianPluralForm(13), RussianPluralForm::Many);
    EXPECT_EQ(russianPluralForm(44), RussianPluralForm::Few);
}

} // namespace
} // namespace kestrun::ui

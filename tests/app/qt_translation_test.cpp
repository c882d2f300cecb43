/*
 * Checks that installQtTranslation finds and loads Qt's own Russian strings, so the built-in
 * text-field menu and standard dialog buttons carry Russian names. It also checks that
 * qtTranslationFolders lists exactly two places to search, with the program's translations folder
 * first. The first test stops at once if nothing was loaded and names the folders searched.
 */
#include "app/qt_translation.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>

namespace kestrun::ui {
namespace {

// True only when the text has no Latin letter and at least one Cyrillic letter. Ё and ё are listed
// apart because they lie outside the А–я code range. For example, Копировать passes and Copy
// fails.
bool speaksRussian(const QString& text)
{
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    static const QRegularExpression cyrillic(QStringLiteral("[А-Яа-яЁё]"));
    return !text.contains(latin) && text.contains(cyrillic);
}

TEST(QtTranslation, TextFieldMenuAndStandardButtonsSpeakRussian)
{
    ASSERT_FALSE(installQtTranslation().isEmpty())
        << "qtbase_ru.qm not found in " << qtTranslationFolders().join(QStringLiteral(", ")).toStdString();

    QLineEdit field(QStringLiteral("текст"));
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    int named = 0;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        ++named;
        // The shortcut after the tab stays as it is.
        const QString name = action->text().section(QLatin1Char('\t'), 0, 0);
        EXPECT_TRUE(speaksRussian(name)) << name.toStdString();
    }
    EXPECT_GE(named, 6); // Undo, Redo, Cut, Copy, Paste, Delete, Select All

    // Qt's translation keeps "OK" in Latin letters; notices rename it.
    QDialogButtonBox buttons(QDialogButtonBox::Yes | QDialogButtonBox::Cancel);
    EXPECT_TRUE(speaksRussian(buttons.button(QDialogButtonBox::Yes)->text()));
    EXPECT_TRUE(speaksRussian(buttons.button(QDialogButtonBox::Cancel)->text()));
}

TEST(QtTranslation, FolderBesideTheProgramComesFirst)
{
    const QStringList folders = qtTranslationFolders();
    ASSERT_EQ(folders.size(), 2);
    EXPECT_EQ(folders.front(), QCoreApplication::applicationDirPath() + QStringLiteral("/translations"));
}

} // namespace
} // namespace kestrun::ui

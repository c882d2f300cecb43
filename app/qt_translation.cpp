/*
 * Loads Qt's own Russian catalogue and installs it into the running application, trying each
 * folder from qtTranslationFolders in turn.
 */
#include "app/qt_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace kestrun::ui {

QStringList qtTranslationFolders()
{
    return { QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath) };
}

QString installQtTranslation()
{
    for (const QString& folder : qtTranslationFolders()) {
        // Parented to the application instance, so an installed translator lives as long as the
        // application.
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QStringLiteral("qtbase_ru"), folder) && QCoreApplication::installTranslator(translator))
            return translator->filePath();
        // Deleted when loading or installing fails, before the next folder is tried.
        delete translator;
    }
    return {};
}

} // namespace kestrun::ui

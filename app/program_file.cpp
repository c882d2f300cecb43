#include "app/program_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kestrun::ui {
namespace {

QString& programFileOverride()
{
    static QString path;
    return path;
}

} // namespace

QString programFilePath()
{
    const QString& override = programFileOverride();
    return override.isEmpty() ? QCoreApplication::applicationFilePath() : override;
}

// A copy started from an update's staging folder (or the archive's one
// folder inside it) or from its retired folder belongs to the program folder
// that holds it: it finishes that folder's interrupted update.
QString programFolder()
{
    const QString file = programFilePath();
    if (file.isEmpty())
        return {};
    const auto named = [](const QString& folder, bool retiredToo) {
        const QString name = QFileInfo(folder).fileName();
        return name.startsWith(QStringLiteral(".update-"))
            || (retiredToo && name.startsWith(QStringLiteral(".retired-")));
    };
    QString folder = QFileInfo(file).absolutePath();
    const QString parent = QFileInfo(folder).absolutePath();
    if (named(folder, true))
        folder = parent;
    else if (named(parent, false))
        folder = QFileInfo(parent).absolutePath();
    return QDir::toNativeSeparators(folder);
}

void detail::setProgramFilePathForTests(const QString& path)
{
    programFileOverride() = path;
}

} // namespace kestrun::ui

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

QString programFolder()
{
    const QString file = programFilePath();
    return file.isEmpty() ? QString() : QDir::toNativeSeparators(QFileInfo(file).absolutePath());
}

void detail::setProgramFilePathForTests(const QString& path)
{
    programFileOverride() = path;
}

} // namespace kestrun::ui

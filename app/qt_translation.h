#pragma once

#include <QString>
#include <QStringList>

namespace kestrun::ui {

// Folders searched for Qt's own Russian texts, first hit wins: `translations`
// beside the program (where the Windows package puts them), then Qt's own.
QStringList qtTranslationFolders();

// Installs Qt's Russian translation (context menus, standard buttons) into
// the running application; returns the file used, or empty when none loads.
QString installQtTranslation();

} // namespace kestrun::ui

/*
 * Builds one icon from resource images in seven sizes, and Qt picks the nearest size for each use.
 */
#include "app/application_icon.h"

#include <QSize>

namespace kestrun::ui {

QIcon applicationIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/brand/AppIcon%1.png").arg(size), QSize(size, size), QIcon::Normal, QIcon::Off);
    return icon;
}

} // namespace kestrun::ui

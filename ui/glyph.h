#pragma once

#include <QColor>
#include <QPixmap>

namespace kestrun::ui {

// The program's small icons, painted at run time in any colour and size.
enum class Glyph {
    Refresh,
    Support,
    Sun,
    Moon,
    Menu,
    Bolt,
    Search,
    Check,
    Pending,
    ShieldAlert,
    ShieldCheck,
    AddTile,
    Lock,
    Phone,
    Warning,
    Eye,
    EyeOff,
    CheckCircle,
    Wrench,
    Person,
    Stack,
    Folder,
    Help,
};

// A transparent square pixmap of size logical pixels with the glyph in
// colour; a value outside the enumeration leaves it empty.
QPixmap glyphPixmap(Glyph glyph, const QColor& colour, int size);

// The device pixel ratio of painted icons: the application's when above 2,
// otherwise 2, so that they stay sharp on a denser screen.
qreal iconDevicePixelRatio();

} // namespace kestrun::ui

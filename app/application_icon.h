#pragma once

#include <QIcon>

namespace kestrun::ui {

// The program's icon in every size drawn for it (16 to 256 px).
QIcon applicationIcon();

} // namespace kestrun::ui

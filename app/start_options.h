#pragma once

#include <QStringList>
#include <QtGlobal>

namespace kestrun::ui {

// What the command line asks of one start of the program.
struct StartOptions {
    // The build that ran before a self-update (--after-update N); 0 when
    // absent or not a number. Only values above 0 count.
    qint64 previousBuild = 0;
    // --open-update: show the update page and check right after start-up.
    bool openUpdate = false;
    // --shell-open at position 1: open one link and end without a window.
    bool shellOpen = false;
};

// Options are compared exactly and case-sensitively; arguments[0] is the
// program.
StartOptions parseStartOptions(const QStringList& arguments);

} // namespace kestrun::ui

/*
 * Reads the three start options from the argument list in one pass and returns them together,
 * starting from the struct's defaults.
 */
#include "app/start_options.h"

namespace kestrun::ui {

StartOptions parseStartOptions(const QStringList& arguments)
{
    StartOptions options;
    const qsizetype afterUpdate = arguments.indexOf(QStringLiteral("--after-update"));
    // Index 0 is the program, and the option needs a following value; "--after-update" given last
    // leaves previousBuild at 0.
    if (afterUpdate > 0 && afterUpdate + 1 < arguments.size()) {
        bool ok = false;
        const qint64 build = arguments.at(afterUpdate + 1).toLongLong(&ok, 10);
        // "12abc" fails to convert and gives 0.
        options.previousBuild = ok ? build : 0;
    }
    options.openUpdate = arguments.contains(QStringLiteral("--open-update"));
    options.shellOpen = arguments.size() >= 2 && arguments.at(1) == QStringLiteral("--shell-open");
    return options;
}

} // namespace kestrun::ui

#pragma once

#include <QString>

namespace kestrun::ui {

// One row of the install-all queue as the install screen shows it.
struct InstallQueueEntry {
    enum State : int {
        Waiting = 0,
        Installing = 1,
        Installed = 2,
        Failed = 3,
    };

    QString name;
    int state = Waiting;
    QString message; // shown under a failed row
    QString warning; // shown under any row
};

} // namespace kestrun::ui

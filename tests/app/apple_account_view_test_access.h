#pragma once

#include "account/apple_account_view.h"

namespace kestrun::ui {

// Makes the Apple Account page busy the way a running ipatool or an awaited
// sign-in channel will, and tells the window as the page does.
class AppleAccountViewTestAccess {
public:
    static void setBusy(AppleAccountView& view, bool busy)
    {
        view.m_sessionBusy = busy;
        emit view.busyChanged(busy);
    }
};

} // namespace kestrun::ui

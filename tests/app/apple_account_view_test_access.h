#pragma once

#include "account/apple_account_view.h"

namespace kestrun::ui {

// Makes the Apple Account page busy the way an awaited sign-in channel does,
// and tells the window as the page does.
class AppleAccountViewTestAccess {
public:
    static void setBusy(AppleAccountView& view, bool busy)
    {
        view.m_awaitingChannel = busy;
        emit view.busyChanged(busy);
    }
};

} // namespace kestrun::ui

#pragma once

#include "account/apple_account_view.h"
#include "ui/help_line.h"
#include "ui/help_mark.h"

#include <QDateTime>
#include <QLabel>
#include <functional>

namespace kestrun::ui {

// Behind the Apple Account page's back: its clock, timers and session, and
// the status line as the user reads it.
class AppleAccountViewTestAccess {
public:
    // Busy the way an awaited sign-in channel makes it, told to the window
    // as the page does.
    static void setBusy(AppleAccountView& view, bool busy)
    {
        view.m_awaitingChannel = busy;
        emit view.busyChanged(busy);
    }

    static void setClock(AppleAccountView& view, std::function<QDateTime()> clock) { view.m_clock = std::move(clock); }
    static AppleAccountSession& session(AppleAccountView& view) { return view.m_session; }
    static void tickCooldown(AppleAccountView& view) { view.onCooldownTick(); }
    static bool cooldownTicking(const AppleAccountView& view) { return view.m_cooldownTick.isActive(); }
    static void expireCodeStep(AppleAccountView& view) { view.onCodeTimeout(); }
    static bool codeTimerRunning(const AppleAccountView& view) { return view.m_codeTimer.isActive(); }
    static int codeTimerInterval(const AppleAccountView& view) { return view.m_codeTimer.interval(); }
    static int failureCount(const AppleAccountView& view) { return view.m_failureCount; }
    static int cooldownSecondsLeft(const AppleAccountView& view) { return view.cooldownSecondsLeft(); }

    static void showCodeStep(AppleAccountView& view, bool on) { view.showCodeStep(on); }
    static void showStatus(AppleAccountView& view, const QString& colourToken, const QString& message)
    {
        view.showStatusAs(colourToken, message);
    }

    // A session check's answer, as ipatool's reply brings it.
    static void showReply(AppleAccountView& view, const AppleAccountReply& reply) { view.showReply(reply); }

    static QString statusText(const AppleAccountView& view) { return view.m_statusLine->label()->text(); }
    static QString statusHelp(const AppleAccountView& view) { return view.m_statusLine->mark()->helpText(); }
    static QString statusSheet(const AppleAccountView& view) { return view.m_statusLine->label()->styleSheet(); }
    static QString channelNote(const AppleAccountView& view) { return view.m_channelNote->label()->text(); }
    static QString channelHelp(const AppleAccountView& view) { return view.m_channelNote->mark()->helpText(); }
};

} // namespace kestrun::ui

#pragma once

#include "account/apple_account_session.h"

namespace kestrun::ui {

// The session's limits and what it holds between calls.
class AppleAccountSessionTestAccess {
public:
    static int& timeoutMs(AppleAccountSession& session) { return session.m_timeoutMs; }
    static int& networkRetryPauseMs(AppleAccountSession& session) { return session.m_networkRetryPauseMs; }
    static QTimer& timeoutTimer(AppleAccountSession& session) { return session.m_timeoutTimer; }
    static const QByteArray& output(const AppleAccountSession& session) { return session.m_output; }
    static const QList<QString>& secrets(const AppleAccountSession& session) { return session.m_secrets; }
    static const QList<QString>& arguments(const AppleAccountSession& session) { return session.m_arguments; }
    static QStringList processArguments(const AppleAccountSession& session) { return session.m_process.arguments(); }
};

} // namespace kestrun::ui

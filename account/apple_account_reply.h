#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrun::ui {

// The three ipatool account calls.
enum class AppleAccountOperation : std::int32_t {
    Info = 0, // auth info: the session check
    Login = 1, // auth login: the sign-in
    Revoke = 2, // auth revoke: the sign-out
};

// The outcome of one account call. The classification fields (from
// channelRefused on) are filled only for a failed sign-in.
struct AppleAccountReply {
    // 0 signed in, 1 not signed in or signed out, 2 verification code
    // required, 3 failed.
    std::int32_t kind = 3;
    QString email; // masked; kind 0 only
    QString name; // masked, at most 200 UTF-16 units; kind 0 only
    QString message; // the Russian text for the status line; never empty in a finished reply
    bool channelRefused = false; // refused the way a proxy's address is refused
    bool channelUnreachable = false; // Apple could not be reached; never with channelRefused
    QString failCategory; // "locked", "password_rejected", "code_rejected", "sign_in_limited",
                          // "timeout_after_send" or empty
    QString failDetail; // masked and sanitised, at most 300 characters
    bool codeFormatRejected = false; // ipatool refused the form of the code
    bool mayHaveReachedApple = false; // the attempt may have reached Apple
};

// The reply of a call that exited normally, from ipatool's JSON lines.
// Every text taken from the output is masked against the secrets. Output
// that names a damaged cookie jar moves the jar aside.
AppleAccountReply parseAppleAccountReply(
    AppleAccountOperation operation, const QByteArray& output, int exitCode, const QList<QString>& secrets);

// The text with every non-empty secret hidden in every form it can be read
// in (see maskForms), terminal escape sequences removed, control characters
// other than line feed and tab turned into spaces, trimmed and cut to 1600
// units.
QString safeText(const QString& text, const QList<QString>& secrets);
// Tool output as a person reads it: no terminal escape sequences, control
// characters other than line breaks and tabs as spaces, no outer blanks.
QString terminalText(QString text);
// terminalText with every non-empty secret hidden, before the cleaning and
// again after it, since a control character turned blank can spell a secret
// that holds a blank. Not cut: a cut must come after the masking, or a secret
// across it would leave a piece behind.
QString maskedTerminalText(const QString& text, const std::vector<std::string>& secrets);

// The short, sanitised detail of a failed sign-in, for the sign-in channel.
QString loginFailDetail(const QString& text, const QList<QString>& secrets);

} // namespace kestrun::ui

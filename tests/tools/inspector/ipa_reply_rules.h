#pragma once

#include <QByteArray>
#include <QString>

namespace kestrun::test {

// What the program's reader makes of an IPA-check reply, by its rules: the
// gate and schema checks, the key set, the forms and the comparisons with
// the request (the OS-version gate aside, which is the program's own).
struct IpaReplyVerdict {
    bool acceptedSchema = false; // false: the reader refuses the reply as malformed
    bool confirmed = false;
    QString errorCode; // of a refusal
    qint64 storeId = 0;
    QString bundleId;
    QString sha256;
    qint64 ipaSize = 0;
    QString appleId;
    QString platform;
    QString minimumOs;
};

struct IpaReplyExpectation {
    qint64 storeId = 0;
    QString bundleId; // empty: not compared
    bool appleTv = false; // the check ran with --platform tvos
    bool platformRequested = false; // the check ran with --platform ios
};

IpaReplyVerdict readIpaReply(const QByteArray& reply, int exitCode, const IpaReplyExpectation& expectation);

// True when no JSON object in the text repeats a key.
bool hasUniqueObjectKeys(const QByteArray& json);

} // namespace kestrun::test

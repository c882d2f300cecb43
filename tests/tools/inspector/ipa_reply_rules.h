#pragma once

#include <QByteArray>
#include <QString>

namespace kestrun::test {

// What the program's own reader makes of an IPA-check reply, so that every
// reply the tool gives in these tests is proven to pass the reader the
// program uses (the OS-version gate aside: no device version is given).
struct IpaReplyVerdict {
    bool acceptedSchema = false; // false: the reader refuses the reply as malformed
    bool confirmed = false;
    QString errorCode; // of a refusal
    qint64 storeId = 0;
    QString bundleId;
    QString sha256;
    qint64 ipaSize = 0;
    QString appleId;
    QString platform; // of a confirmation that had to name one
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

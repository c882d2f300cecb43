#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QtGlobal>

namespace kestrun::ui {

// What the preparation expects of the device that will run the IPA.
struct IpaPlatformExpectation {
    int platform = 0; // a DevicePlatform value: 1 Apple TV, else iPhone or iPad
    QString deviceOsVersion; // as the device reported it; may be empty
    bool platformRequested = false; // the check ran with --platform ios
    QString deviceName = QStringLiteral("iPhone"); // "iPhone" or "iPad", for the OS text
};

// The inspector's verdict on one IPA as the program reads it.
struct IpaInspectionResult {
    bool ok = false; // the IPA is confirmed
    qint64 storeId = 0;
    QString bundleId;
    QString sha256; // 64 lower-case hexadecimal digits
    qint64 ipaSize = 0; // as the tool measured it
    QString appleId; // may be empty
    QString message; // Russian; empty on success
    QString errorCode; // the tool's code, "unknown" or "os_too_old"; empty on success and malformed replies
    QString minimumOs; // may be empty
};

// Reads the inspector's standard output and exit code for an IPA check. One
// JSON object of a fixed schema confirms the IPA; any deviation is a refusal
// with a fixed Russian text. An empty expectedBundleId or expectedSha256 is
// not compared.
IpaInspectionResult parseIpaInspectionReply(const QByteArray& reply, int exitCode, qint64 expectedStoreId,
    const QString& expectedBundleId, const QString& expectedSha256, const IpaPlatformExpectation& expectation);

// Whether a refusal proves the checked file itself wrong: another app, a
// damaged or ambiguous archive, a build for another platform. Failures of
// the check (arguments, open, read, internal, a malformed reply) and an OS
// too old for the app say nothing against the file.
bool isFileDisproved(const QString& errorCode);

} // namespace kestrun::ui

#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

namespace kestrun::ui {

// One App Store item of a catalogue app.
struct IpaVariant {
    qint64 storeId = 0;
    QString bundleId;
};

// What the install road hands to a preparation.
struct IpaPreparationRequest {
    QString ipatoolPath;
    QString inspectorPath;
    qint64 storeId = 0; // 1 or more
    QString bundleId; // expected; empty: not compared
    QString keychainPassphrase;
    // Look in the IPA cache first and keep a fresh download there: the
    // keep-downloaded-copies setting is on.
    bool useCache = false;
    QString account; // the signed-in Apple ID; names the cache folder
    QString externalVersionId; // empty: the latest build
    int platform = 0; // a DevicePlatform value: 1 Apple TV, else iPhone or iPad
    QString deviceOsVersion; // may be empty
    QString deviceName = QStringLiteral("iPhone"); // "iPhone" or "iPad"
    QString proxy; // the sign-in channel's proxy; empty: direct
    // The catalogue app's App Store items in catalogue order; element 0 is
    // the requested item itself. A download refused as unavailable moves on
    // to the next one.
    std::vector<IpaVariant> variants;
};

} // namespace kestrun::ui

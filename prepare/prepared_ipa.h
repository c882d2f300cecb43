#pragma once

#include "prepare/prepared_ipa_storage.h"

#include <QMetaType>
#include <QString>
#include <QtGlobal>
#include <memory>

namespace kestrun::ui {

// A downloaded and inspected IPA. Its shared storage keeps the file locked
// and its folder alive for as long as any holder needs it.
struct PreparedIpa {
    PreparedIpa(std::shared_ptr<PreparedIpaStorage> storage, QString path, qint64 storeId, QString bundleId,
        QString sha256, qint64 size, QString appleId);
    ~PreparedIpa();
    PreparedIpa(const PreparedIpa&) = delete;
    PreparedIpa& operator=(const PreparedIpa&) = delete;

    // Drops this object's reference to the storage; the other fields stay.
    // Harmless when repeated. Callable from the install worker's thread: the
    // storage's reference count is atomic and nothing else touches it there.
    void discard();

    std::shared_ptr<PreparedIpaStorage> storage; // null once discarded
    QString path; // full path of app.ipa
    qint64 storeId = 0;
    QString bundleId;
    QString sha256; // lower-case hexadecimal
    qint64 size = 0;
    QString appleId; // the Apple ID found in the IPA; may be empty
};

using PreparedIpaPtr = std::shared_ptr<PreparedIpa>;

} // namespace kestrun::ui

Q_DECLARE_METATYPE(kestrun::ui::PreparedIpaPtr)

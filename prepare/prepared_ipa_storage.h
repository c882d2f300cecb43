#pragma once

#include "platform/read_lock.h"

#include <QTemporaryDir>
#include <QtGlobal>
#include <memory>

namespace kestrun::ui {

// Owns the private folder and the IPA file of one preparation; always held
// through std::make_shared. The last holder to let go closes the read lock
// first (the file cannot be deleted while it is held on Windows), then
// removes the folder with the file in it.
struct PreparedIpaStorage {
    std::unique_ptr<QTemporaryDir> dir;
    qint64 size = 0; // bytes of the opened IPA; 0 until the inspection opens it
    kestrun::ReadLock handle; // not held until the inspection opens the IPA

    PreparedIpaStorage() = default;
    ~PreparedIpaStorage();
    PreparedIpaStorage(const PreparedIpaStorage&) = delete;
    PreparedIpaStorage& operator=(const PreparedIpaStorage&) = delete;
};

} // namespace kestrun::ui

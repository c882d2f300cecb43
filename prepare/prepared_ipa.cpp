/*
 * Constructs a PreparedIpa by moving its fields in; destroying it drops this holder's storage
 * reference, which removes the file only when no other holder remains.
 */
#include "prepare/prepared_ipa.h"

#include <utility>

namespace kestrun::ui {

PreparedIpa::PreparedIpa(std::shared_ptr<PreparedIpaStorage> storage_, QString path_, qint64 storeId_,
    QString bundleId_, QString sha256_, qint64 size_, QString appleId_)
    : storage(std::move(storage_))
    , path(std::move(path_))
    , storeId(storeId_)
    , bundleId(std::move(bundleId_))
    , sha256(std::move(sha256_))
    , size(size_)
    , appleId(std::move(appleId_))
{
}

PreparedIpa::~PreparedIpa()
{
    discard();
}

void PreparedIpa::discard()
{
    storage.reset();
}

} // namespace kestrun::ui

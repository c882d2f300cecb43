/*
 * The read lock goes first, then the folder: Windows won't delete a held file.
 */
#include "prepare/prepared_ipa_storage.h"

namespace kestrun::ui {

PreparedIpaStorage::~PreparedIpaStorage()
{
    handle.release();
    dir.reset();
}

} // namespace kestrun::ui

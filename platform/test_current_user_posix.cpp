#include "platform/test_current_user.h"

namespace kestrun {

bool useTestCurrentUser()
{
    // The per-user folders and settings follow the environment here.
    return true;
}

} // namespace kestrun

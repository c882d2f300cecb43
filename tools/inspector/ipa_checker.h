#pragma once

#include "tools/inspector/inspector_command.h"
#include "tools/inspector/ipa_check_reply.h"

#include <functional>

namespace kestrun::inspector {

// Lets a test act between reading the archive and hashing the file, the
// window in which a change to the file must be noticed.
struct IpaCheckHooks {
    std::function<void()> beforeHashing;
};

// Confirms that the IPA is the App Store app asked for: its App Store
// metadata and its app's Info.plist agree with each other and with the
// request, the app is built for the requested device, and the whole file
// was hashed without changing meanwhile. Refusals come before the hash
// where they can, so a wrong IPA is turned away without reading it all.
IpaCheckResult checkIpa(const IpaCheckCommand& command, const IpaCheckHooks& hooks = {});

} // namespace kestrun::inspector

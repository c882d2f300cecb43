#pragma once

#include "update/update.h"

#include <optional>
#include <string>

namespace kestrun {

// The outcome of inspecting one manifest reply.
struct UpdateCheck {
    enum Type {
        NotNewer = 0, // the offered build is not newer than the one compared against
        Newer = 1,
        NotOffered = 2, // the server offers no update
        Rejected = 3,
    };
    int type = Rejected;
    std::optional<UpdateManifest> manifest; // for NotNewer and Newer only
    std::string message; // Russian, for the user
};

// The user text for NotNewer, Newer and NotOffered; empty for any other type.
std::string explainUpdate(const UpdateCheck& check);

} // namespace kestrun

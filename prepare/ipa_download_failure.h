#pragma once

#include "prepare/ipa_preparation_request.h"

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace kestrun::ui {

// The short, safe account of a failed download for the sign-in channel: the
// tool's "error" or "message" field, else the start of its output, with the
// keychain pass phrase and the proxy masked in every form.
QString downloadFailDetail(const std::string& tail, const IpaPreparationRequest& request);

// The Russian text for a failed download: Apple TV advice, the tool's own
// words or advice for them, with the secrets masked, cleaned of terminal codes
// and cut to 1600 characters; a general sentence with the exit code when
// nothing is usable.
QString downloadFailure(const std::string& tail, int exitCode, int platform, std::optional<bool> builtAfterCutoff,
    const std::vector<std::string>& secrets);

} // namespace kestrun::ui

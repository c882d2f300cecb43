#pragma once

#include <QStringList>
#include <QUrl>

#include <optional>

namespace kestrun::ui {

// The link of a link-opening call (program, "--shell-open", payload), or
// nothing when the call is refused. The payload must be the canonical,
// unpadded base64url form of one encoded URL whose scheme is https, or file
// with an absolute path.
std::optional<QUrl> shellOpenTarget(const QStringList& arguments);

// The whole link-opening mode: 0 when the shell took the link, 1 when it
// refused it (after a warning box), 2 when the call or the link was refused.
int runShellOpen(const QStringList& arguments);

} // namespace kestrun::ui

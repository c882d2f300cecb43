#pragma once

#include "platform/command_environment.h"

#include <string>
#include <string_view>
#include <vector>

// A child's environment when a run overrides variables: the current entries
// whose names no override carries, in their order, then every override as
// NAME=VALUE in the order given. Names compare byte for byte, case included,
// so an override differing only in case adds a second entry. An entry's name
// is the text before the first '=' at position 1 or later, so the hidden
// per-drive entries of Windows ("=C:=C:\dir") keep their leading '='.
namespace kestrun {

// The Windows form: a block of NUL-terminated entries ending in one more
// NUL, as GetEnvironmentStringsW gives and CreateProcessW takes. Current
// entries are kept as they are, also where they are not valid UTF-16.
std::u16string environmentBlockWith(std::u16string_view currentBlock, const EnvironmentPairs& overrides);

// The POSIX form: entries as in environ.
std::vector<std::string> environmentWith(
    const std::vector<std::string>& currentEntries, const EnvironmentPairs& overrides);

} // namespace kestrun

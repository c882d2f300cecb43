#pragma once

#include <string>

namespace kestrun {

// True when dir is an existing folder in which a file can be created and
// written: a probe file ".write-probe-<steady clock ns>" is written and
// removed again. False for an empty path or anything that is not a folder.
bool directoryWritable(const std::string& dir);

} // namespace kestrun

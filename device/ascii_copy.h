#pragma once

#include "platform/read_lock.h"

#include <string>

namespace kestrun {

// The IPA path handed to a libimobiledevice tool, which may stumble over
// letters beyond ASCII, and the copy that may stand behind it. Destroying
// the record releases the read handle and deletes a copy it made, so no
// copy outlives the install that needed it.
struct AsciiCopy {
    // The IPA path itself when it is ASCII, else the copy's path.
    std::string path;
    // A Russian sentence; empty when `path` is ready for the tool.
    std::string error;
    // This record made the file at `path` and deletes it when it goes.
    bool created = false;
    ReadLock readHandle;

    AsciiCopy() = default;
    ~AsciiCopy();
    AsciiCopy(const AsciiCopy&) = delete;
    AsciiCopy& operator=(const AsciiCopy&) = delete;
};

// Fills `copy` for an IPA (UTF-8 path) whose SHA-256 is `expectedSha256`
// (hexadecimal in either case; empty skips the check). A non-ASCII path is
// copied to Kestrun/ipa/app-install.ipa under the user's local data folder;
// the fixed name means one fallback install at a time.
void prepareAsciiCopy(AsciiCopy& copy, const std::string& ipaPath, const std::string& expectedSha256);

// Where the copies go: <local data>/Kestrun/ipa, or under the machine-wide
// data folder when the user has no local one; empty when neither exists.
std::string asciiCopyDirectory();

} // namespace kestrun

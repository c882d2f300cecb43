#pragma once

#include "platform/files.h"

#include <windows.h>

namespace kestrun {

// What the Windows error of a failed rename means for another try.
inline MoveOutcome moveOutcomeOf(DWORD error)
{
    switch (error) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return MoveOutcome::TargetExists;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return MoveOutcome::SourceMissing;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return MoveOutcome::NoRoom;
    default:
        return MoveOutcome::Refused;
    }
}

} // namespace kestrun

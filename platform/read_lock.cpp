/*
 * Moves a ReadLock's handle, leaving the source at kNone, so that only one object ever closes it.
 */
#include "platform/read_lock.h"

#include <utility>

namespace kestrun {

ReadLock::ReadLock(ReadLock&& other) noexcept
    : m_handle(std::exchange(other.m_handle, kNone))
{
}

ReadLock& ReadLock::operator=(ReadLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_handle = std::exchange(other.m_handle, kNone);
    }
    return *this;
}

} // namespace kestrun

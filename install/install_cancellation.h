#pragma once

#include <atomic>

// The cancel token of one install, shared by the main window and the install
// worker. It moves forward once, from open, and only by compare-and-swap, so
// exactly one of the user's cancel and the worker's lock wins. Made anew for
// every install.
class InstallCancellation {
public:
    static constexpr int Open = 0;
    static constexpr int CancelRequested = 1;
    static constexpr int Locked = 2; // the transfer to the device has begun

    int value() const { return m_value.load(); }

    // Open to cancel requested; returns the value found, Open when it switched.
    int requestCancel() { return leaveOpenFor(CancelRequested); }
    // Open to locked, right before the transfer; returns the value found.
    int lockForTransfer() { return leaveOpenFor(Locked); }

private:
    int leaveOpenFor(int next)
    {
        int found = Open;
        m_value.compare_exchange_strong(found, next);
        return found;
    }

    std::atomic<int> m_value { Open };
};

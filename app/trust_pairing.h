#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kestrun::ui {

// One trust repair: go-ios `pair` asked again and again until the device
// trusts this computer (or, for an Apple TV, pairs with it), the user says
// no, or the time is up.
struct TrustPairingRequest {
    std::string goIosPath;
    std::string udid;
    bool appleTv = false;
    // Set by the window when it closes; checked before every try.
    std::shared_ptr<const std::atomic<bool>> cancel;
    // How long tries may start, the pause between them and each run's limit.
    std::chrono::milliseconds deadline{120000};
    std::chrono::milliseconds pause{2000};
    int runTimeoutMs = 30000;
    // What the deadline is read against; tests count tries by a clock they move.
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

struct TrustPairingResult {
    bool paired = false;
    // Why it did not pair; empty when paired or cancelled.
    QString message;
};

// Blocks for up to the deadline plus one run: call it on a worker thread.
TrustPairingResult runTrustPairing(const TrustPairingRequest& request);

} // namespace kestrun::ui

/*
 * Runs Qt's events until a condition holds or a time limit passes, and tells the hang watch about
 * it: the wait registers its call site, passes on the pending state about once a second, warns
 * once after 20 s, and on giving up prints the state and ends the watch entry before returning
 * false.
 */
#include "tests/support/wait_for.h"

#include "tests/support/hang_watch.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace kestrun::test {
namespace {

// Longer than any wait of a passing run on an idle machine.
constexpr qint64 kTellAfterMs = 20000;
// How often the hang watch learns what is still under way.
constexpr qint64 kNoteEveryMs = 1000;

std::string place(const std::source_location& where)
{
    std::string_view file = where.file_name();
    const std::size_t tests = file.rfind("tests/");
    if (tests != std::string_view::npos)
        file.remove_prefix(tests);
    return std::string(file) + ":" + std::to_string(where.line());
}

} // namespace

bool waitFor(const std::function<bool()>& done, int timeoutMs, const std::function<std::string()>& pending,
    std::source_location where)
{
    const std::string at = place(where);
    noteWaitStarted(at);
    QElapsedTimer clock;
    clock.start();
    bool told = false;
    while (!done()) {
        const qint64 elapsed = clock.elapsed();
        // Asked again each round, so each message and note shows the current state.
        const std::string state = pending ? pending() : std::string();
        if (elapsed >= timeoutMs) {
            std::fprintf(stderr, "wait at %s: gave up after %lld s; still under way: %s\n", at.c_str(),
                static_cast<long long>(elapsed / 1000), state.c_str());
            std::fflush(stderr);
            noteWaitEnded();
            return false;
        }
        noteWaitState(state);
        if (!told && elapsed >= kTellAfterMs) {
            told = true;
            std::fprintf(stderr, "wait at %s: still waiting after %lld s: %s\n", at.c_str(),
                static_cast<long long>(elapsed / 1000), state.c_str());
            std::fflush(stderr);
        }
        // Each slice lasts at most a second and never past the limit: with a 2500 ms limit and
        // 2000 ms gone it waits 500 ms; true means done held.
        if (QTest::qWaitFor(done, static_cast<int>(std::min<qint64>(kNoteEveryMs, timeoutMs - elapsed))))
            break;
    }
    noteWaitEnded();
    return true;
}

} // namespace kestrun::test

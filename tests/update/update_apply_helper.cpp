// Stands in for the program while it swaps its files, so that a test can
// kill it at a chosen step of the swap.
//
//   update-apply-helper APP UNPACKED RETIRED STEP SIGNAL
//
// At STEP (1 = the journal is written, then one per move) it writes SIGNAL
// and waits to be killed. Exit codes: 2 bad usage, 3 the swap ended first.

#include "platform/files.h"
#include "update/updater.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/win_text.h"
#endif

namespace {

int run(const std::vector<std::string>& words)
{
    if (words.size() != 5)
        return 2;
    const int stopAt = std::stoi(words[3]);
    int step = 0;
    kestrun::detail::setSwapStepHookForTests([&] {
        if (++step == stopAt) {
            kestrun::writeFileFlushed(words[4], "stopped\n");
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        return true;
    });
    kestrun::swapInUnpackedFiles(words[0], words[1], words[2]);
    return 3;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i)
        words.push_back(kestrun::narrow(argv[i]));
    return run(words);
}
#else
int main(int argc, char** argv)
{
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif

// Stands in for the program in the job tests: joins the kill-on-close job,
// starts a tool and then waits until the test kills it.
//
//   process-job-helper command TOOL ARGS...    runs the tool with runCommand
//   process-job-helper device TOOL ARGS...     with runDeviceCommand (Qt builds only)
//   process-job-helper detached TOOL ARGS...   starts it with launchDetached, then waits
//
// Exit codes: 2 bad usage, 3 the job could not be made, 4 the start failed.

#include "platform/process.h"
#include "platform/windows_shutdown_job.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#ifdef KESTRUN_HELPER_DEVICE_RUNNER
#include "platform/device_command_runner.h"

#include <QCoreApplication>
#endif

#ifdef _WIN32
#include "platform/win_text.h"
#endif

namespace {

int run(int argc, char** argv, const std::vector<std::string>& words)
{
    if (words.size() < 2)
        return 2;
    std::string error;
    if (!kestrun::ui::initializeProcessJob(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 3;
    }
    const std::string& mode = words[0];
    const std::string& tool = words[1];
    const std::vector<std::string> arguments(words.begin() + 2, words.end());
    if (mode == "command") {
        kestrun::runCommand(tool, arguments);
        return 0;
    }
    if (mode == "detached") {
        if (!kestrun::launchDetached(tool, arguments, {}, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 4;
        }
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
#ifdef KESTRUN_HELPER_DEVICE_RUNNER
    if (mode == "device") {
        QCoreApplication application(argc, argv);
        kestrun::ui::runDeviceCommand(tool, arguments, 60000, 1 << 20);
        return 0;
    }
#else
    (void)argc;
    (void)argv;
#endif
    return 2;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i)
        words.push_back(kestrun::narrow(argv[i]));
    return run(0, nullptr, words);
}
#else
int main(int argc, char** argv)
{
    return run(argc, argv, std::vector<std::string>(argv + 1, argv + argc));
}
#endif

// kestrun-ipa-inspect: checks that an IPA is the App Store app asked for,
// and lists the apps on a connected device. Each run writes one JSON object
// to standard output.
//
//   kestrun-ipa-inspect --ipa PATH --store-id N [--bundle-id ID] [--platform tvos|ios]
//   kestrun-ipa-inspect device-apps -udid UDID

#include "tools/inspector/inspector_run.h"
#include "tools/inspector/reply_gate.h"

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win_text.h"

#include <fcntl.h>
#include <io.h>

int wmain(int argc, wchar_t** argv)
{
    // Byte for byte: no CR added before the line feed.
    _setmode(_fileno(stdout), _O_BINARY);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(kestrun::narrow(argv[i]));
    kestrun::inspector::ReplyGate gate(stdout);
    return kestrun::inspector::runInspector(arguments, gate);
}
#else
#include <csignal>

int main(int argc, char** argv)
{
    // A device connection that drops must become an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    kestrun::inspector::ReplyGate gate(stdout);
    return kestrun::inspector::runInspector(arguments, gate);
}
#endif

// One program that stands in for every external tool (ios, ipatool,
// ideviceinstaller, idevice_id, ...). It knows which tool it plays from the
// name it was started under, follows a scenario and logs every call.
//
// Scenario: $KESTRUN_FAKE_SCENARIO, else "fake-tool.scenario" beside the
// program. Log: $KESTRUN_FAKE_LOG, else "fake-tool.log" beside the program.
//
//   logenv NAME...               variables to log (also $KESTRUN_FAKE_LOG_ENV, comma-separated)
//   [tool first-args...] calls=N | calls=N- | calls=N-M
//                                a section: applies when the tool's name and the first arguments
//                                match (tool may be *); calls= counts this tool's logged calls
//   out TEXT / err TEXT          write to standard output or error; escapes \n \r \t \e \0 \\ \xHH
//   repeat N out|err TEXT        the same, N times
//   outfile PATH                 copy a file to standard output
//   stdin                        copy standard input to standard output
//   env NAME                     print the variable's value and a line feed
//   environ                      print every environment entry as received, each followed by a NUL
//                                (on Windows the raw block: hidden "=C:" entries and case twins too)
//   args                         print the arguments, one per line
//   write PATH TEXT / append PATH TEXT / grow PATH BYTES
//   copy FROM TO                 copy a file
//   pidfile PATH                 write the process id; the file appears whole
//   spawn NAME ARGS...           start a copy of this program playing NAME, without waiting
//   sleep MS / hang              wait, or wait for ever
//   waitfor PATH                 wait until the file exists: the test's signal, where a sleep would race
//                                a busy machine (given up after a minute, so that no copy is left behind)
//   kill                         die by a signal (SIGKILL; on Windows a hard termination)
//   exit CODE                    end with the code (0 at the end of the section)
// In every action ${after FLAG} stands for the argument that follows FLAG in
// the call (empty when there is none), so a scenario can write to a path
// the caller chose (`grow ${after --output} 1000`).
// The first matching section runs; with none the tool exits 0 silently.

#include "platform/files.h"
#include "platform/text_encoding.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/win_text.h"
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

struct Invocation {
    std::string self;
    std::string tool;
    std::vector<std::string> arguments;
};

std::string getEnv(const char* name)
{
#ifdef _WIN32
    const wchar_t* value = _wgetenv(kestrun::wide(name).c_str());
    return value ? kestrun::narrow(value) : std::string();
#else
    const char* value = std::getenv(name);
    return value ? value : "";
#endif
}

std::string environmentEntries()
{
    std::string entries;
#ifdef _WIN32
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1)
            entries += kestrun::narrow(entry) + '\0';
        FreeEnvironmentStringsW(block);
    }
#else
    for (char** entry = environ; entry && *entry; ++entry)
        entries += std::string(*entry) + '\0';
#endif
    return entries;
}

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string toolNameOf(std::string path)
{
    const std::size_t slash = path.find_last_of("/\\");
    if (slash != std::string::npos)
        path = path.substr(slash + 1);
    if (path.size() > 4) {
        std::string suffix = path.substr(path.size() - 4);
        for (char& c : suffix)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (suffix == ".exe")
            path.resize(path.size() - 4);
    }
    return path;
}

std::string unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'e': out += '\x1b'; break;
        case '0': out += '\0'; break;
        case 'x':
            if (i + 2 < text.size()) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            }
            break;
        default: out += c; break;
        }
    }
    return out;
}

std::string escapeLogValue(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string readFile(const std::string& path)
{
    std::ifstream file(kestrun::nativePath(path), std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& bytes, bool append)
{
    std::ofstream file(kestrun::nativePath(path), std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void writeStream(std::FILE* stream, const std::string& bytes)
{
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

void sleepMs(long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// The text after the first `count` words of a line, one blank removed.
std::string restAfterWords(const std::string& line, int count)
{
    std::size_t position = 0;
    for (int i = 0; i < count; ++i) {
        position = line.find_first_not_of(" \t", position);
        position = line.find_first_of(" \t", position);
        if (position == std::string::npos)
            return {};
    }
    return line.substr(position + 1);
}

long processId()
{
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(::getpid());
#endif
}

// One record per call, written with one append so that parallel calls do
// not interleave.
int logCall(const Invocation& call, const std::string& logPath, const std::vector<std::string>& logEnv)
{
    std::string record = "call " + escapeLogValue(call.tool) + "\n";
    for (const std::string& argument : call.arguments)
        record += "arg " + escapeLogValue(argument) + "\n";
    for (const std::string& name : logEnv) {
        const char* exists = nullptr;
#ifdef _WIN32
        exists = _wgetenv(kestrun::wide(name).c_str()) ? "" : nullptr;
#else
        exists = std::getenv(name.c_str());
#endif
        if (exists)
            record += "env " + escapeLogValue(name + "=" + getEnv(name.c_str())) + "\n";
    }
    record += "pid " + std::to_string(processId()) + "\nend\n";
    const std::string previous = readFile(logPath);
    writeFile(logPath, record, true);
    int calls = 1;
    for (std::size_t at = previous.find("call " + escapeLogValue(call.tool) + "\n"); at != std::string::npos;
         at = previous.find("call " + escapeLogValue(call.tool) + "\n", at + 1)) {
        if (at == 0 || previous[at - 1] == '\n')
            ++calls;
    }
    return calls;
}

bool callsMatch(const std::string& filter, int calls)
{
    const std::string range = filter.substr(6); // after "calls="
    const std::size_t dash = range.find('-');
    if (dash == std::string::npos)
        return calls == std::stoi(range);
    const int low = std::stoi(range.substr(0, dash));
    const std::string high = range.substr(dash + 1);
    return calls >= low && (high.empty() || calls <= std::stoi(high));
}

bool sectionMatches(const std::string& header, const Invocation& call, int calls)
{
    std::vector<std::string> words = splitWords(header);
    if (!words.empty() && words.back().rfind("calls=", 0) == 0) {
        if (!callsMatch(words.back(), calls))
            return false;
        words.pop_back();
    }
    if (words.empty() || (words[0] != "*" && words[0] != call.tool))
        return false;
    if (words.size() - 1 > call.arguments.size())
        return false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] != call.arguments[i - 1])
            return false;
    }
    return true;
}

void spawnCopy(const std::string& self, const std::vector<std::string>& argv)
{
#ifdef _WIN32
    std::wstring commandLine;
    for (const std::string& argument : argv)
        commandLine += L"\"" + kestrun::wide(argument) + L"\" ";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(kestrun::wide(self).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
#else
    std::vector<char*> raw;
    for (const std::string& argument : argv)
        raw.push_back(const_cast<char*>(argument.c_str()));
    raw.push_back(nullptr);
    pid_t pid = 0;
    ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, raw.data(), environ);
#endif
}

[[noreturn]] void dieBySignal()
{
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 0xC0000409);
#else
    ::raise(SIGKILL);
#endif
    std::_Exit(134);
}

int runAction(const std::string& line, const Invocation& call)
{
    const std::vector<std::string> words = splitWords(line);
    const std::string& verb = words[0];
    if (verb == "out" || verb == "err") {
        writeStream(verb == "out" ? stdout : stderr, unescape(restAfterWords(line, 1)));
    } else if (verb == "repeat" && words.size() >= 3) {
        const long long count = std::stoll(words[1]);
        const std::string piece = unescape(restAfterWords(line, 3));
        std::string block;
        while (block.size() < 65536 && !piece.empty())
            block += piece;
        const long long perBlock = piece.empty() ? 1 : static_cast<long long>(block.size() / piece.size());
        std::FILE* stream = words[2] == "err" ? stderr : stdout;
        for (long long done = 0; done < count; done += perBlock) {
            const long long now = std::min(perBlock, count - done);
            std::fwrite(block.data(), 1, static_cast<std::size_t>(now) * piece.size(), stream);
        }
        std::fflush(stream);
    } else if (verb == "outfile") {
        writeStream(stdout, readFile(restAfterWords(line, 1)));
    } else if (verb == "stdin") {
        char buffer[65536];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
            std::fwrite(buffer, 1, got, stdout);
        std::fflush(stdout);
    } else if (verb == "env" && words.size() >= 2) {
        writeStream(stdout, getEnv(words[1].c_str()) + "\n");
    } else if (verb == "environ") {
        writeStream(stdout, environmentEntries());
    } else if (verb == "args") {
        std::string text;
        for (const std::string& argument : call.arguments)
            text += argument + "\n";
        writeStream(stdout, text);
    } else if ((verb == "write" || verb == "append") && words.size() >= 2) {
        writeFile(words[1], unescape(restAfterWords(line, 2)), verb == "append");
    } else if (verb == "copy" && words.size() >= 3) {
        writeFile(words[2], readFile(words[1]), false);
    } else if (verb == "grow" && words.size() >= 3) {
        writeFile(words[1], std::string(std::stoull(words[2]), 'x'), true);
    } else if (verb == "pidfile" && words.size() >= 2) {
        // Written aside and moved into place: a test reads the file as soon
        // as it exists, and must never find it empty.
        const std::string part = words[1] + ".part";
        writeFile(part, std::to_string(processId()) + "\n", false);
        std::error_code ignored;
        std::filesystem::rename(kestrun::nativePath(part), kestrun::nativePath(words[1]), ignored);
    } else if (verb == "spawn" && words.size() >= 2) {
        spawnCopy(call.self, std::vector<std::string>(words.begin() + 1, words.end()));
    } else if (verb == "sleep" && words.size() >= 2) {
        sleepMs(std::stoll(words[1]));
    } else if (verb == "waitfor" && words.size() >= 2) {
        const std::string path = restAfterWords(line, 1);
        for (int waited = 0; waited < 60000 && !kestrun::fileExists(path); waited += 10)
            sleepMs(10);
    } else if (verb == "hang") {
        for (;;)
            sleepMs(1000);
    } else if (verb == "kill") {
        dieBySignal();
    } else if (verb == "exit") {
        return words.size() >= 2 ? std::stoi(words[1]) : 0;
    }
    return -1;
}

// The line with every ${after FLAG} replaced by the argument after FLAG.
std::string expandArguments(std::string line, const Invocation& call)
{
    for (std::size_t at = line.find("${after "); at != std::string::npos; at = line.find("${after ", at)) {
        const std::size_t close = line.find('}', at);
        if (close == std::string::npos)
            break;
        const std::string flag = line.substr(at + 8, close - at - 8);
        std::string value;
        for (std::size_t i = 0; i + 1 < call.arguments.size(); ++i) {
            if (call.arguments[i] == flag) {
                value = call.arguments[i + 1];
                break;
            }
        }
        line.replace(at, close - at + 1, value);
        at += value.size();
    }
    return line;
}

int run(const Invocation& call)
{
    const std::string here = directoryOf(call.self);
    std::string scenarioPath = getEnv("KESTRUN_FAKE_SCENARIO");
    if (scenarioPath.empty())
        scenarioPath = kestrun::joinPath(here, "fake-tool.scenario");
    std::string logPath = getEnv("KESTRUN_FAKE_LOG");
    if (logPath.empty())
        logPath = kestrun::joinPath(here, "fake-tool.log");

    std::vector<std::string> lines;
    {
        std::istringstream in(readFile(scenarioPath));
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
    }

    std::vector<std::string> logEnv;
    {
        std::istringstream names(getEnv("KESTRUN_FAKE_LOG_ENV"));
        std::string name;
        while (std::getline(names, name, ','))
            if (!name.empty())
                logEnv.push_back(name);
    }
    for (const std::string& line : lines) {
        if (line.rfind("logenv ", 0) == 0)
            for (const std::string& name : splitWords(line.substr(7)))
                logEnv.push_back(name);
    }
    const int calls = logCall(call, logPath, logEnv);

    bool inSection = false;
    for (const std::string& line : lines) {
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        if (line[first] == '[') {
            if (inSection)
                return 0;
            const std::size_t close = line.find(']', first);
            const std::string header = line.substr(first + 1, close == std::string::npos ? std::string::npos
                                                                                       : close - first - 1);
            const std::string after = close == std::string::npos ? std::string() : line.substr(close + 1);
            inSection = sectionMatches(header + " " + after, call, calls);
            continue;
        }
        if (!inSection)
            continue;
        const int code = runAction(expandArguments(line.substr(first), call), call);
        if (code >= 0)
            return code;
    }
    return 0;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    wchar_t self[32768];
    const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
    Invocation call;
    call.self = kestrun::narrow(std::wstring_view(self, length));
    call.tool = toolNameOf(argc > 0 ? kestrun::narrow(argv[0]) : call.self);
    for (int i = 1; i < argc; ++i)
        call.arguments.push_back(kestrun::narrow(argv[i]));
    return run(call);
}
#else
int main(int argc, char** argv)
{
    Invocation call;
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
    call.self = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string(argv[0]);
    call.tool = toolNameOf(argc > 0 ? argv[0] : call.self);
    for (int i = 1; i < argc; ++i)
        call.arguments.push_back(argv[i]);
    return run(call);
}
#endif

/*
 * Makes folders of fake tools: the fake-tool program built with the tests is copied under real
 * tool names, with the scenario and call-log files in the same temporary folder. Tests write a
 * scenario, let the code under test run the tools, then read calls(), which parses that log.
 */
#include "tests/support/fake_tools.h"

#include "platform/files.h"
#include "platform/tool_locator.h"
#include "tests/support/scoped_env.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kestrun::test {
namespace {

// Undoes the log's escaping: backslash n or r gives a newline or carriage return, a backslash
// before any other character gives that character, and a trailing lone backslash is kept.
std::string unescapeLogValue(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::string fakeToolProgram()
{
    std::string program = KESTRUN_FAKE_TOOL_PATH;
#ifdef _WIN32
    // The build tree is a Unix path; Wine shows the Unix root as drive Z:.
    if (!program.empty() && program.front() == '/') {
        // For example /build/fake becomes Z:\build\fake.
        program = "Z:" + program;
        for (char& c : program)
            c = c == '/' ? '\\' : c;
    }
#endif
    return program;
}

FakeTools::FakeTools() = default;

std::string FakeTools::install(const std::string& name) { return installInto(m_dir.path(), name); }

std::string FakeTools::installInto(const std::string& directory, const std::string& name)
{
    // An existing file of that name is overwritten; a failed copy throws with the target and the
    // error text, and on POSIX the copy is made executable.
    const std::string target = joinPath(directory, executableName(name));
    std::error_code error;
    std::filesystem::copy_file(nativePath(fakeToolProgram()), nativePath(target),
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error)
        throw std::runtime_error("cannot copy the fake tool to " + target + ": " + error.message());
#ifndef _WIN32
    ::chmod(target.c_str(), 0755);
#endif
    return target;
}

void FakeTools::setScenario(const std::string& text) { writeFileBytes(scenarioPath(), text); }

std::string FakeTools::scenarioPath() const { return m_dir.file("fake-tool.scenario"); }

std::string FakeTools::logPath() const { return m_dir.file("fake-tool.log"); }

std::vector<FakeCall> FakeTools::calls() const { return parseFakeLog(readFileBytes(logPath())); }

std::vector<FakeCall> parseFakeLog(const std::string& text)
{
    std::vector<FakeCall> calls;
    std::istringstream in(text);
    std::string line;
    // A record starts at a call line and is stored at an end line; arg, env and pid lines add to
    // the record in progress, and other lines are ignored.
    FakeCall current;
    while (std::getline(in, line)) {
        if (line.rfind("call ", 0) == 0) {
            current = FakeCall{};
            current.tool = unescapeLogValue(line.substr(5));
        } else if (line.rfind("arg ", 0) == 0) {
            current.arguments.push_back(unescapeLogValue(line.substr(4)));
        } else if (line.rfind("env ", 0) == 0) {
            const std::string pair = unescapeLogValue(line.substr(4));
            const std::size_t equals = pair.find('=');
            // An env line without = records the whole text as the name with an empty value.
            current.environment[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
        } else if (line.rfind("pid ", 0) == 0) {
            // std::stol throws on a pid line that does not start with a number.
            current.pid = std::stol(line.substr(4));
        } else if (line == "end") {
            calls.push_back(current);
        }
    }
    return calls;
}

} // namespace kestrun::test

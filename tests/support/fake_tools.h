#pragma once

#include "tests/support/temp_dir.h"
#include "tests/support/waits.h"

#include <map>
#include <string>
#include <vector>

namespace kestrun::test {

// A time limit for tests in which the limit is what stops a fake tool. A
// start of one takes up to seconds under Wine on a busy machine; a limit of
// this size is sure to find the tool started and its first words read.
inline constexpr int kLimitBeyondAnyStartMs = 5000;

// One logged call of the fake tool.
struct FakeCall {
    std::string tool;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment; // only the logged variables that were set
    long pid = 0;
};

// A folder of fake tools: copies of the fake-tool program under the names
// of real tools, with the scenario and the call log beside them.
class FakeTools {
public:
    FakeTools();

    const std::string& directory() const { return m_dir.path(); }
    // Copies the fake tool in as `name` (".exe" added on Windows) and returns its path.
    std::string install(const std::string& name);
    // The same into another folder (a Tools folder, a PATH folder).
    static std::string installInto(const std::string& directory, const std::string& name);

    void setScenario(const std::string& text);
    std::vector<FakeCall> calls() const;
    std::string scenarioPath() const;
    std::string logPath() const;

private:
    TempDir m_dir;
};

// The fake-tool program built with the tests.
std::string fakeToolProgram();
std::vector<FakeCall> parseFakeLog(const std::string& text);

} // namespace kestrun::test

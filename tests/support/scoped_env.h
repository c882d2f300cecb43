#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrun::test {

// Sets (or with no value unsets) an environment variable and restores the
// previous state when it goes.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);
std::optional<std::string> environmentValue(const std::string& name);

} // namespace kestrun::test

/*
 * Sets, unsets and reads environment variables on Windows and elsewhere; ScopedEnv builds on the
 * two: it records a variable's earlier value on construction and writes that value back in its
 * destructor.
 */
#include "tests/support/scoped_env.h"

#include <cstdlib>

#ifdef _WIN32
#include "platform/win_text.h"
#include <windows.h>
#endif

namespace kestrun::test {

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value)
{
#ifdef _WIN32
    // Both the process block and the C runtime's copy, since code reads either.
    const std::wstring wideName = wide(name);
    SetEnvironmentVariableW(wideName.c_str(), value ? wide(*value).c_str() : nullptr);
    // An empty value removes the variable from the C runtime's copy, as the null does in the
    // process block.
    _wputenv_s(wideName.c_str(), value ? wide(*value).c_str() : L"");
#else
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
#endif
}

std::optional<std::string> environmentValue(const std::string& name)
{
#ifdef _WIN32
    const wchar_t* value = _wgetenv(wide(name).c_str());
    if (!value)
        return std::nullopt;
    return narrow(value);
#else
    const char* value = std::getenv(name.c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
#endif
}

// The old value is read before the new one is written; a variable that was absent comes back as
// nullopt, so the destructor unsets it again.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : m_name(std::move(name))
    , m_previous(environmentValue(m_name))
{
    setEnvironmentVariable(m_name, value);
}

ScopedEnv::~ScopedEnv() { setEnvironmentVariable(m_name, m_previous); }

} // namespace kestrun::test

#include "platform/process.h"
#include "platform/process_killer.h"
#include "platform/text_encoding.h"
#include "platform/win_text.h"

#include <string>
#include <windows.h>

namespace kestrun {
namespace {

// taskkill from the system folder, so that a taskkill.exe in the current
// folder or early on PATH is never the one that runs.
std::wstring systemTaskkill()
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return std::wstring(folder, length) + L"\\taskkill.exe";
}

} // namespace

bool endProcessesByName(const std::string& executableName, int timeoutMs)
{
    if (executableName.empty() || !isExactUtf8(executableName)
        || executableName.find_first_of("\\/\"*?") != std::string::npos)
        return false;
    const std::wstring program = systemTaskkill();
    if (program.empty())
        return false;
    std::wstring commandLine = wide(buildCommandLine("taskkill", { "/F", "/IM", executableName }));

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
            nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);

    bool ended = false;
    if (WaitForSingleObject(process.hProcess, timeoutMs < 1 ? 1 : static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0) {
        DWORD code = 1;
        ended = GetExitCodeProcess(process.hProcess, &code) && code == 0;
    } else {
        // A taskkill that hangs is not left behind.
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 1000);
    }
    CloseHandle(process.hProcess);
    return ended;
}

} // namespace kestrun

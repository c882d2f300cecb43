/*
 * Runs one program with its arguments on Windows. Its standard output and standard error go
 * through one anonymous pipe, and its standard input reads NUL. OwnedHandle closes handles when it
 * leaves scope. environmentBlockFor merges the overrides into the current environment block.
 * InheritedHandles limits what the child inherits. runCommand creates the pipe and the process,
 * then closes its own copies of the child's handles. It reads output until the pipe ends, feeding
 * a ProgressTracker for the progress callback, then waits for the process and reads its exit code.
 */
#include "platform/environment_block.h"
#include "platform/process.h"
#include "platform/progress_tracker.h"
#include "platform/win_text.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <utility>
#include <windows.h>

namespace kestrun {
namespace {

// Holds one Win32 handle and closes it when destroyed or reset. INVALID_HANDLE_VALUE is stored as
// null, so one null test means "no handle".
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle)
        : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle)
    {
    }
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    HANDLE get() const { return m_handle; }
    // Closes any held handle and hands out the slot for an API that writes a new handle into it,
    // as CreatePipe does below.
    HANDLE* receive()
    {
        reset();
        return &m_handle;
    }
    void reset()
    {
        if (m_handle)
            CloseHandle(std::exchange(m_handle, nullptr));
    }

private:
    HANDLE m_handle = nullptr;
};

// The block is a run of NUL-terminated strings that ends at an empty string. For "A=1\0B=2\0\0",
// end stops at index 8, so current gets 8 units, each string with its terminator. When the block
// cannot be read, the overrides are merged into an empty current environment.
std::wstring environmentBlockFor(const EnvironmentPairs& overrides)
{
    std::u16string current;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        const wchar_t* end = block;
        while (*end)
            end += std::wcslen(end) + 1;
        current.assign(static_cast<std::size_t>(end - block), u'\0');
        // This copy relies on wchar_t being 16 bits on Windows.
        std::copy(static_cast<const wchar_t*>(block), end, current.begin());
        FreeEnvironmentStringsW(block);
    }
    const std::u16string merged = environmentBlockWith(current, overrides);
    // Converted back to wchar_t for CreateProcessW, which is passed CREATE_UNICODE_ENVIRONMENT.
    return std::wstring(merged.begin(), merged.end());
}

// Limits what the child inherits to its own pipe end and input. Without it,
// a tool started at the same moment by another thread inherits this run's
// pipe end too, and this run's read does not end before that tool does.
class InheritedHandles {
public:
    // Null handles, such as a NUL input that could not be opened, are skipped. At most two handles
    // fit. The first InitializeProcThreadAttributeList call, with no list, only reports the size
    // it needs.
    explicit InheritedHandles(std::initializer_list<HANDLE> handles)
    {
        for (HANDLE handle : handles) {
            if (handle)
                m_handles[m_count++] = handle;
        }
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage = std::make_unique<unsigned char[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.get());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
            return;
        // The list refers to m_handles and m_storage. The object must therefore stay alive until
        // CreateProcessW has returned.
        if (!UpdateProcThreadAttribute(
                list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles, m_count * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list);
            return;
        }
        // Set only after both calls succeed, so the destructor deletes only a list that was
        // initialized.
        m_list = list;
    }
    ~InheritedHandles()
    {
        if (m_list)
            DeleteProcThreadAttributeList(m_list);
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    // Null when the list could not be made; the child then inherits every
    // inheritable handle, as without the list.
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return m_list; }

private:
    HANDLE m_handles[2] = {};
    SIZE_T m_count = 0;
    std::unique_ptr<unsigned char[]> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

} // namespace

CommandResult runCommand(
    const std::string& program, const std::vector<std::string>& arguments, const RunOptions& options)
{
    CommandResult result;
    result.error = detail::refusedCommandInput(program, arguments);
    if (!result.error.empty())
        return result;

    // Both pipe ends and the NUL handle are created inheritable. The read end is made
    // non-inheritable just below, so the child gets only the write end.
    SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    OwnedHandle readEnd;
    OwnedHandle writeEnd;
    if (!CreatePipe(readEnd.receive(), writeEnd.receive(), &inheritable, 0)) {
        result.error = "Не удалось создать канал для чтения вывода.";
        return result;
    }
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    OwnedHandle nullInput(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));

    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    // When NUL could not be opened, the child is given INVALID_HANDLE_VALUE as its standard input.
    startup.StartupInfo.hStdInput = nullInput.get() ? nullInput.get() : INVALID_HANDLE_VALUE;
    startup.StartupInfo.hStdOutput = writeEnd.get();
    startup.StartupInfo.hStdError = writeEnd.get();
    // Declared here so that it lives past CreateProcessW, which reads the list.
    const InheritedHandles inherited { writeEnd.get(), nullInput.get() };
    startup.lpAttributeList = inherited.list();

    const std::wstring application = wide(program);
    std::wstring commandLine = wide(buildCommandLine(program, arguments));
    DWORD flags = CREATE_NO_WINDOW;
    // Without a list, the plain STARTUPINFO is used, and the child inherits every inheritable
    // handle.
    if (inherited.list())
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    std::wstring environment;
    if (!options.environment.empty()) {
        environment = environmentBlockFor(options.environment);
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }

    PROCESS_INFORMATION process {};
    // bInheritHandles must be TRUE for the standard handles and the handle list to reach the
    // child.
    const BOOL created = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
        environment.empty() ? nullptr : environment.data(), nullptr, &startup.StartupInfo, &process);
    // Captured before the resets below, because CloseHandle may change the last error.
    const DWORD createError = created ? 0 : GetLastError();
    // Only the child may hold the write end now, or the read below never ends.
    writeEnd.reset();
    nullInput.reset();
    if (!created) {
        // Only these two codes count as "not found". Any other failure is reported with its raw
        // code.
        const bool notFound = createError == ERROR_FILE_NOT_FOUND || createError == ERROR_PATH_NOT_FOUND;
        result.error = detail::startFailure(program, notFound, static_cast<long>(createError));
        return result;
    }
    // Closes the process and thread handles on every return from here.
    const OwnedHandle processHandle(process.hProcess);
    const OwnedHandle threadHandle(process.hThread);

    result.started = true;
    ProgressTracker tracker;
    char buffer[4096];
    DWORD got = 0;
    // ReadFile fails with a broken pipe once every write end is closed. The loop stops on that
    // failure or on a zero-byte read.
    while (ReadFile(readEnd.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        const std::string_view chunk(buffer, got);
        result.output += chunk;
        if (options.progress) {
            if (const std::optional<DownloadProgress> progress = tracker.feed(chunk))
                options.progress(*progress);
        }
    }
    readEnd.reset();
    // No timeout: this waits as long as the process runs.
    WaitForSingleObject(processHandle.get(), INFINITE);
    DWORD exitCode = 0;
    // An unreadable exit code is no success.
    result.exitCode = GetExitCodeProcess(processHandle.get(), &exitCode) ? static_cast<int>(exitCode) : -1;
    return result;
}

} // namespace kestrun

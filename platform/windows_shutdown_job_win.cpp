/*
 * Puts the running program into a Windows job object whose processes all end when the job's last
 * handle closes, and starts other programs outside that job. initializeProcessJob creates the job,
 * sets the kill-on-close and breakaway-allowed limits, and assigns the current process to it. By
 * default, processes this program starts without breakaway join the same job and so end with it.
 * launchDetached checks its inputs, builds wide strings and asks CreateProcessW to break away
 * whenever the job exists, so the started program outlives this one. Both functions report failure
 * as false plus optional error text.
 */
#include "platform/process.h"
#include "platform/text_encoding.h"
#include "platform/win_text.h"
#include "platform/windows_shutdown_job.h"

#include <windows.h>

namespace kestrun {
namespace {

// Never closed: closing it would end every tool, so it lives as long as the
// process and the job ends with it.
HANDLE processJob = nullptr;

// Fills the optional error with the text and the Windows code appended, and returns false so
// callers can return its result directly.
bool setFailure(std::string* error, const char* text, DWORD code)
{
    if (error)
        *error = std::string(text) + " (ошибка Windows " + std::to_string(code) + ").";
    return false;
}

} // namespace

namespace ui {

bool initializeProcessJob(std::string* error)
{
    // Cleared first so that a true result never carries an earlier message.
    if (error)
        error->clear();
    // A second call after success does nothing and returns true; a failed call leaves processJob
    // null, so it can be retried.
    if (processJob)
        return true;
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return setFailure(error, "Не удалось создать защиту дочерних процессов", GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
    // KILL_ON_JOB_CLOSE ends every member process when the last job handle closes, here at program
    // exit; BREAKAWAY_OK is what lets launchDetached ask for CREATE_BREAKAWAY_FROM_JOB.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        const DWORD code = GetLastError();
        CloseHandle(job);
        return setFailure(error, "Windows не включил защиту дочерних утилит", code);
    }
    if (!AssignProcessToJobObject(job, GetCurrentProcess())) {
        const DWORD code = GetLastError();
        // Assignment failed, so this process is not in the job and closing the handle ends
        // nothing; processJob stays null.
        CloseHandle(job);
        return setFailure(error, "Windows не разрешил защитить дочерние утилиты", code);
    }
    // Set only after the assignment succeeded, so a non-null processJob means this process is a
    // member.
    processJob = job;
    return true;
}

} // namespace ui

bool launchDetached(const std::string& program, const std::vector<std::string>& arguments,
    const std::string& workingDirectory, std::string* error)
{
    if (error)
        error->clear();
    auto fail = [&](std::string text) {
        if (error)
            *error = std::move(text);
        return false;
    };
    // Any non-empty text from refusedCommandInput refuses the start and becomes the error.
    if (std::string refused = detail::refusedCommandInput(program, arguments); !refused.empty())
        return fail(std::move(refused));
    // The working directory is checked on its own, since refusedCommandInput sees only the program
    // and its arguments.
    if (!isExactUtf8(workingDirectory))
        return fail("Путь к рабочей папке имеет неверную кодировку.");

    const std::wstring application = wide(program);
    // Kept non-const because CreateProcessW takes a writable command-line buffer.
    std::wstring commandLine = wide(buildCommandLine(program, arguments));
    const std::wstring folder = wide(workingDirectory);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    // Leaving the job is only asked for while the program is in its own job
    // (which allows it); elsewhere the flag could only make the start fail.
    const DWORD flags = processJob ? CREATE_BREAKAWAY_FROM_JOB : 0;
    // Handles are not inherited, and an empty folder passes null so the child starts in this
    // process's current directory.
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
            folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
        const DWORD code = GetLastError();
        // A missing file or path is passed to startFailure as a flag, along with the raw code.
        return fail(detail::startFailure(
            program, code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND, static_cast<long>(code)));
    }
    // The program is not waited on; closing these handles only releases them and does not end it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

} // namespace kestrun

// The plain C way to run a tool and keep all it prints: fork, exec, read the
// pipe into a buffer that realloc() doubles, wait. The runners are held to it.
// (Built as C++ only to share the project's flags; nothing here is C++.)
#include "tests/platform/minimal_reader.h"

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

long minimalReadChild(const char* program, char* const arguments[])
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], 1);
        dup2(ends[1], 2);
        close(ends[0]);
        close(ends[1]);
        execv(program, arguments);
        _exit(127);
    }
    close(ends[1]);
    size_t capacity = 65536;
    size_t size = 0;
    char* buffer = static_cast<char*>(std::malloc(capacity));
    for (;;) {
        if (capacity - size < 65536) {
            capacity *= 2;
            buffer = static_cast<char*>(std::realloc(buffer, capacity));
        }
        const ssize_t got = read(ends[0], buffer + size, capacity - size);
        if (got <= 0)
            break;
        size += static_cast<size_t>(got);
    }
    close(ends[0]);
    waitpid(child, NULL, 0);
    std::free(buffer);
    return static_cast<long>(size);
}

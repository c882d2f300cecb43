/* The plain C way to run a tool and keep all it prints: fork, exec, read the
 * pipe into a buffer that doubles, wait. The runners are held to it. */
#define _POSIX_C_SOURCE 200809L
#include "tests/platform/minimal_reader.h"

#include <stdlib.h>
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
    char* buffer = malloc(capacity);
    for (;;) {
        if (capacity - size < 65536) {
            capacity *= 2;
            buffer = realloc(buffer, capacity);
        }
        const ssize_t got = read(ends[0], buffer + size, capacity - size);
        if (got <= 0)
            break;
        size += (size_t)got;
    }
    close(ends[0]);
    waitpid(child, NULL, 0);
    free(buffer);
    return (long)size;
}

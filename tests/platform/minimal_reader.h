#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Runs program with the NULL-ended arguments (the first is the program's
 * own name) and returns how many bytes it printed, or -1. */
long minimalReadChild(const char* program, char* const arguments[]);

#ifdef __cplusplus
}
#endif

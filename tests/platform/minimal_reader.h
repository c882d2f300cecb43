#pragma once

// Runs program with the null-ended arguments (the first is the program's
// own name) and returns how many bytes it printed, or -1.
long minimalReadChild(const char* program, char* const arguments[]);

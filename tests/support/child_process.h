#pragma once

#include <string>
#include <vector>

namespace kestrun::test {

struct ChildResult {
    int exitCode = -1;
    std::string output; // standard output only
};

// Runs a program to its end, independently of the program's own runners, so
// that tests can use it as a reference. Arguments are quoted for the Windows
// parser on Windows.
ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments);

} // namespace kestrun::test

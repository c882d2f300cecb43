#pragma once

#include <string>

namespace kestrun::test {

// The safe failure detail done the plain way, with std::regex for every
// pattern: slow and deep on long runs, but obviously right. Use it on short
// inputs only, as the oracle for the scanners of the real one.
std::string referenceSanitizedDetail(const std::string& text);

} // namespace kestrun::test

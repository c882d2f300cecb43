#pragma once

#include <functional>
#include <source_location>
#include <string>

namespace kestrun::test {

// Handles events until `done` holds; false when timeoutMs pass first. A
// wait that lasts long says so once on the error stream, with what `pending`
// tells is still under way, and again when it gives up; the hang watch
// names it if the test runs into its time limit meanwhile.
bool waitFor(const std::function<bool()>& done, int timeoutMs, const std::function<std::string()>& pending = {},
    std::source_location where = std::source_location::current());

} // namespace kestrun::test

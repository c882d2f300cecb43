// The progress reader finds exactly what its two regular expressions find,
// and the tracker keeps its promises for any output cut into any chunks.

#include "platform/download_progress.h"
#include "platform/progress_tracker.h"

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

using kestrun::DownloadProgress;

// Matches one terminal control sequence: ESC, '[', any parameter bytes from digits, ';' and '?',
// any intermediate bytes from space to '/', then one final byte from '@' to '~'. Because it is a
// function-local static, it is built only once for every input the fuzzer runs.
const std::regex& escapes()
{
    static const std::regex expression("\x1b"
                                       R"(\[[0-9;?]*[ -/]*[@-~])",
        std::regex::ECMAScript);
    return expression;
}

// Groups 1 to 5 hold the percent, the done amount, its optional unit, the total and its required
// unit. \s also matches line breaks, so the keyword and the amounts may be separated across lines.
// The part between the percent and '(' must stay on one line.
const std::regex& progressLine()
{
    static const std::regex expression(
        R"(downloading\s+(\d{1,3})%[^\r\n]*)"
        R"(\(\s*([0-9]+(?:\.[0-9]+)?)\s*([KMGT]?B)?\s*/\s*([0-9]+(?:\.[0-9]+)?)\s*([KMGT]?B))",
        std::regex::ECMAScript | std::regex::icase);
    return expression;
}

// Aborting makes the fuzzer record the current input as a crash.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// std::regex recurses per character, so the comparison stays with inputs
// short enough for its stack.
void compareWithTheExpressions(const std::string& output)
{
    const std::string plain = kestrun::detail::stripAnsi(output);
    check(plain == std::regex_replace(output, escapes(), ""));

    // The regex iterator walks every non-overlapping match from left to right. lastProgressLine
    // must agree with the last of these on whether a line exists and on all five captured texts.
    const std::optional<kestrun::detail::ProgressLine> line = kestrun::detail::lastProgressLine(plain);
    std::smatch last;
    bool found = false;
    for (auto match = std::sregex_iterator(plain.begin(), plain.end(), progressLine()); match != std::sregex_iterator();
         ++match) {
        last = *match;
        found = true;
    }
    check(found == line.has_value());
    if (!found)
        return;
    check(line->percent == last.str(1));
    check(line->done == last.str(2));
    check(line->doneUnit == last.str(3));
    check(line->total == last.str(4));
    check(line->totalUnit == last.str(5));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the chunk size, from 1 to 17086. A byte of 0 feeds one character at a
    // time, and a byte of 1 feeds chunks of 68.
    const std::size_t chunkSize = 1 + data[0] * 67;
    const std::string output(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (output.size() <= 512)
        compareWithTheExpressions(output);

    kestrun::ProgressTracker tracker;
    std::optional<DownloadProgress> previous;
    for (std::size_t at = 0; at < output.size(); at += chunkSize) {
        // substr clamps the final chunk to whatever is left.
        const std::optional<DownloadProgress> progress = tracker.feed(std::string_view(output).substr(at, chunkSize));
        check(tracker.buffer().size() <= kestrun::ProgressTracker::kBufferLimit);
        if (!progress)
            continue;
        check(progress->totalBytes >= 2 && progress->doneBytes >= 0 && progress->fraction >= 0.0);
        // The tracker reports a value only when it changed, so two reports in a row are never
        // equal.
        check(!previous || !(*progress == *previous));
        check(tracker.last() && *tracker.last() == *progress);
        previous = progress;
    }
    // After the loop, last() is the final reported value, or empty if nothing was reported.
    check(tracker.last() == previous);
    // When the whole output fits in the buffer, one feed must give the same result as the plain
    // parser.
    if (output.size() <= kestrun::ProgressTracker::kBufferLimit) {
        kestrun::ProgressTracker whole;
        check(whole.feed(output) == kestrun::parseDownloadProgress(output));
    }
    return 0;
}

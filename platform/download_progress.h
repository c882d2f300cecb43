#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrun {

// How far an ipatool download is, as its progress bar shows it.
struct DownloadProgress {
    // The printed percentage divided by 100, not clamped: 150% gives 1.5.
    double fraction = 0.0;
    std::int64_t doneBytes = 0;
    // 2 or more in every value read from tool output.
    std::int64_t totalBytes = 0;
};

// Fractions closer than 1e-9 and equal byte counts.
bool operator==(const DownloadProgress& left, const DownloadProgress& right);

// The progress of the last progress line in the output, such as
// "downloading 42% |####   | (10.5/25 MB, 3 MB/s)", colour codes and all;
// nothing without one or when it shows fewer than 2 bytes in all. Amounts
// use decimal units (1 KB = 1000 bytes) and stop at the largest 64-bit count.
std::optional<DownloadProgress> parseDownloadProgress(std::string_view output);

namespace detail {

// The texts of one progress line; doneUnit is empty when the line gives the
// unit only after the total.
struct ProgressLine {
    std::string_view percent;
    std::string_view done;
    std::string_view doneUnit;
    std::string_view total;
    std::string_view totalUnit;
};

// The text without terminal control sequences (ESC [ parameters,
// intermediates, final byte).
std::string stripAnsi(std::string_view text);

// The last progress line of a text without control sequences.
std::optional<ProgressLine> lastProgressLine(std::string_view text);

} // namespace detail
} // namespace kestrun

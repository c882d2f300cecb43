/*
 * Checks parseDownloadProgress against a table of progress lines, and checks that it stays quick
 * on pathological megabyte inputs. Then checks ProgressTracker, which buffers streamed output,
 * reports each new value once and trims its buffer past a limit. Amounts use decimal units, so KB
 * means 1000 bytes. The expected values below are built with the progress helper.
 */
#include "platform/download_progress.h"
#include "platform/progress_tracker.h"
#include "tests/support/thread_time.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

namespace kestrun {
namespace {

using namespace std::string_literals;

// Saturation value that the huge-amount cases expect for both done and total.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// One table row. The name becomes the test name, and an empty expected value means the output must
// not parse.
struct ProgressCase {
    const char* name;
    std::string output;
    std::optional<DownloadProgress> expected;
};

DownloadProgress progress(double fraction, std::int64_t done, std::int64_t total)
{
    return { fraction, done, total };
}

// Lets gtest print a row by its name alone instead of dumping the whole struct.
void PrintTo(const ProgressCase& row, std::ostream* out)
{
    *out << row.name;
}

class ParseDownloadProgress : public testing::TestWithParam<ProgressCase> { };

TEST_P(ParseDownloadProgress, ReadsTheLastProgressLine)
{
    const ProgressCase& row = GetParam();
    const std::optional<DownloadProgress> parsed = parseDownloadProgress(row.output);
    ASSERT_EQ(parsed.has_value(), row.expected.has_value());
    if (parsed) {
        // The fraction comes from the printed percent, so 42 becomes 0.42 and may differ from the
        // expected value by rounding only.
        EXPECT_NEAR(parsed->fraction, row.expected->fraction, 1e-12);
        EXPECT_EQ(parsed->doneBytes, row.expected->doneBytes);
        EXPECT_EQ(parsed->totalBytes, row.expected->totalBytes);
    }
}

// Padding used to build amounts too large or too small for a double.
const std::string kManyZeros(400, '0');

// Worked examples from the rows. "10.5/25 MB" becomes 10500000 and 25000000. "1.9 KB" truncates to
// 1900, and "0.5 B" truncates to 0. A percent of 150 gives 1.5, unclamped. 9223372036854774784 is
// 2^63 − 1024, the largest double below 2^63, so it converts exactly. The total rounds up to 2^63
// and saturates to kMax. "MiB" is not a unit, and a total under 2 bytes is refused.
INSTANTIATE_TEST_SUITE_P(Lines, ParseDownloadProgress,
    testing::Values(
        ProgressCase { "Bar", "Downloading 42% |####      | (10.5/25 MB, 3 MB/s)", progress(0.42, 10500000, 25000000) },
        ProgressCase {
            "Capitals", "DOWNLOADING 42% |####      | (10.5/25 MB, 3 MB/S)", progress(0.42, 10500000, 25000000) },
        ProgressCase { "UnitOnlyAfterTotal", "downloading 5% (512 / 2048 KB)", progress(0.05, 512000, 2048000) },
        ProgressCase { "UnitsInAnyCase", "downloading 5% (3 kB / 7 mb)", progress(0.05, 3000, 7000000) },
        ProgressCase { "OwnUnitForDone", "downloading 5% (1 KB/2 B)", progress(0.05, 1000, 2) },
        ProgressCase { "LastLineWins", "downloading 10% (1/10 MB)\ndownloading 20% (2/10 MB)\n",
            progress(0.2, 2000000, 10000000) },
        ProgressCase { "RedrawnWithCarriageReturns", "\rdownloading 10% (1/10 MB)\rdownloading 30% (3/10 MB)",
            progress(0.3, 3000000, 10000000) },
        ProgressCase { "Terabytes", "downloading 50% (1/2 TB)", progress(0.5, 1000000000000, 2000000000000) },
        ProgressCase { "ColourCodes", "\x1b[2K\x1b[1Gdownloading \x1b[36m33\x1b[0m% \x1b[32m|###|\x1b[0m (1/3 GB)",
            progress(0.33, 1000000000, 3000000000) },
        ProgressCase {
            "ParenthesesInTheBar", "downloading 9% (bar) (1/2 MB) (tail)", progress(0.09, 1000000, 2000000) },
        ProgressCase {
            "LastWorkingParenthesisOnTheLine", "downloading 9% (1/2 MB) (3/4 MB)", progress(0.09, 3000000, 4000000) },
        ProgressCase { "PercentAsPrinted", "downloading 150% (3/2 MB)", progress(1.5, 3000000, 2000000) },
        ProgressCase { "LeadingZeros", "downloading 007% (1/2 B)", progress(0.07, 1, 2) },
        ProgressCase { "TruncatedTowardZero", "downloading 5% (1.9 KB / 2.5 KB)", progress(0.05, 1900, 2500) },
        ProgressCase { "HalfAByte", "downloading 5% (0.5 B / 10 B)", progress(0.05, 0, 10) },
        ProgressCase {
            "BlanksAcrossLinesAfterTheKeyword", "downloading\n 5% (1/2 MB)", progress(0.05, 1000000, 2000000) },
        ProgressCase {
            "BlanksAcrossLinesInsideTheAmounts", "downloading 5% ( 1 /\n 2 MB)", progress(0.05, 1000000, 2000000) },
        ProgressCase { "BinaryUnitsAreNotUnits", "downloading 5% (1/2 MiB)", std::nullopt },
        ProgressCase { "TotalBelowTwoBytes", "downloading 1% (0 B / 1 B)", std::nullopt },
        ProgressCase { "ParenthesisOnTheNextLine", "downloading 3% |#|\n(1/2 MB)", std::nullopt },
        ProgressCase { "FourDigitPercentage", "downloading 1234% (1/2 MB)", std::nullopt },
        ProgressCase { "NoBlankAfterKeyword", "downloading5% (1/2 MB)", std::nullopt },
        ProgressCase { "PointWithoutDecimals", "downloading 5% (1./2 MB)", std::nullopt },
        ProgressCase { "NoUnitForTheTotal", "downloading 5% (1/2)", std::nullopt },
        ProgressCase { "UnfinishedEscapeStaysText", "downloading \x1b[3% (1/2 MB)", std::nullopt },
        ProgressCase { "NoProgress", "signing in\nDone.\n", std::nullopt },
        ProgressCase { "HugeAmountsStopAtTheLargestCount", "downloading 50% (99999999999999999999 TB / 9300000 TB)",
            progress(0.5, kMax, kMax) },
        ProgressCase { "AmountBeyondEveryDouble", "downloading 50% (1" + kManyZeros + " B / 1" + kManyZeros + ".5 KB)",
            progress(0.5, kMax, kMax) },
        ProgressCase { "AmountBelowEveryDouble", "downloading 50% (0." + kManyZeros + "1 / 7 B)", progress(0.5, 0, 7) },
        ProgressCase { "JustBelowTheLimit", "downloading 50% (9223372036854774784 B / 9223372036854775807 B)",
            progress(0.5, 9223372036854774784, kMax) }),
    [](const testing::TestParamInfo<ProgressCase>& row) { return std::string(row.param.name); });

// 0.1 + 0.2 differs from 0.3 by about 5.5e-17 and still compares equal, but a difference of 1e-8
// does not. done and total must match exactly.
TEST(DownloadProgressEquality, AllowsOnlyRoundingInTheFraction)
{
    EXPECT_EQ(progress(0.1 + 0.2, 5, 10), progress(0.3, 5, 10));
    EXPECT_FALSE(progress(0.3 + 1e-8, 5, 10) == progress(0.3, 5, 10));
    EXPECT_FALSE(progress(0.3, 6, 10) == progress(0.3, 5, 10));
    EXPECT_FALSE(progress(0.3, 5, 11) == progress(0.3, 5, 10));
}

TEST(ParseDownloadProgressLongLines, StayFastOnLinesThatDefeatABacktrackingMatcher)
{
    // One progress line as long as a whole buffer of bar characters, and a
    // line full of keywords with no amounts: a recursive matcher overflows
    // the stack on the first and takes quadratic time on the second.
    const std::string longBar = "downloading 64% " + std::string(1 << 20, '#') + " (16/25 MB)";
    // Each repeat opens a candidate match with a keyword, a percent and "((", but none ever
    // finishes with amounts.
    std::string keywords;
    while (keywords.size() < (1u << 20))
        keywords += "downloading 1% ((";
    // The two-second bound covers all four parses together.
    const auto start = test::threadTime();
    EXPECT_EQ(parseDownloadProgress(longBar), progress(0.64, 16000000, 25000000));
    EXPECT_EQ(parseDownloadProgress(keywords), std::nullopt);
    // A megabyte of bare ESC bytes, and an escape whose parameters never reach a final byte, must
    // both fail without delay. As in UnfinishedEscapeStaysText, neither is removed as a sequence.
    EXPECT_EQ(parseDownloadProgress(std::string(1 << 20, '\x1b')), std::nullopt);
    EXPECT_EQ(parseDownloadProgress("\x1b[" + std::string(1 << 20, '1')), std::nullopt);
    EXPECT_LT(test::threadTime() - start, std::chrono::seconds(2));
}

TEST(ProgressTracker, ReportsEachValueOnceAndIgnoresTheSpeed)
{
    ProgressTracker tracker;
    EXPECT_EQ(tracker.feed("downloading 10% |#  | (1/10 MB, 1 MB/s)\r"), progress(0.1, 1000000, 10000000));
    EXPECT_EQ(tracker.feed("downloading 10% |#  | (1/10 MB, 1 MB/s)\r"), std::nullopt);
    // Only the speed changed, and speed is not part of DownloadProgress, so the value counts as
    // already reported.
    EXPECT_EQ(tracker.feed("downloading 10% |#  | (1/10 MB, 7 MB/s)\r"), std::nullopt);
    // A line without progress reports nothing, and it does not repeat the last value.
    EXPECT_EQ(tracker.feed("log line without progress\n"), std::nullopt);
    EXPECT_EQ(tracker.feed("downloading 20% |## | (2/10 MB, 7 MB/s)\r"), progress(0.2, 2000000, 10000000));
    EXPECT_EQ(tracker.last(), progress(0.2, 2000000, 10000000));
}

TEST(ProgressTracker, ReadsALineSplitAcrossChunksWhenItsSecondHalfArrives)
{
    ProgressTracker tracker;
    // The partial line stays buffered until the closing amounts arrive in the third chunk.
    EXPECT_EQ(tracker.feed("\x1b[2Kdownloading 4"), std::nullopt);
    EXPECT_EQ(tracker.feed("2% |####| (10.5/2"), std::nullopt);
    EXPECT_EQ(tracker.feed("5 MB, 3 MB/s)"), progress(0.42, 10500000, 25000000));
    EXPECT_EQ(tracker.last(), progress(0.42, 10500000, 25000000));
}

TEST(ProgressTracker, KeepsTheLastHalfOfItsBufferOncePastTheLimit)
{
    std::string bytes;
    for (int i = 0; bytes.size() < 20000; ++i)
        bytes += std::to_string(i) + ' ';
    // Cut to exactly 20000 bytes so the expected offsets are exact numbers.
    bytes.resize(20000);

    ProgressTracker whole;
    whole.feed(bytes);
    // A single 20000-byte feed is over the limit, so only its last 8192 bytes remain.
    EXPECT_EQ(whole.buffer(), bytes.substr(20000 - 8192));

    // In pieces of 1000 the buffer passes 16384 at 17000, drops to 8192 and
    // then takes the three pieces that follow.
    ProgressTracker pieces;
    for (std::size_t at = 0; at < bytes.size(); at += 1000)
        pieces.feed(bytes.substr(at, 1000));
    // 8192 plus the three 1000-byte pieces after the trim gives 11192, which starts at offset
    // 8808.
    EXPECT_EQ(pieces.buffer(), bytes.substr(20000 - 11192));

    ProgressTracker exact;
    exact.feed(std::string(16384, 'x'));
    // Exactly 16384 bytes is still kept whole, so trimming starts only above that size.
    EXPECT_EQ(exact.buffer().size(), 16384u);
    exact.feed("y");
    // The buffer reaches 16385 bytes and keeps the last 8192: 8191 'x' and the 'y'.
    EXPECT_EQ(exact.buffer(), std::string(8191, 'x') + "y");
}

TEST(ProgressTracker, ForgetsALineCutAwayAtTheLimitButKeepsTheLastValue)
{
    ProgressTracker tracker;
    EXPECT_EQ(tracker.feed("downloading 50% (1/2 MB)\n"), progress(0.5, 1000000, 2000000));
    // 25 + 16384 bytes exceeds the limit, and the last 8192 bytes are all dots, so the line is
    // gone.
    EXPECT_EQ(tracker.feed(std::string(16384, '.')), std::nullopt);
    EXPECT_EQ(tracker.buffer(), std::string(8192, '.'));
    EXPECT_EQ(tracker.last(), progress(0.5, 1000000, 2000000));
    // The same value again is not reported, because last() still remembers it.
    EXPECT_EQ(tracker.feed("downloading 50% (1/2 MB)\n"), std::nullopt);
}

} // namespace
} // namespace kestrun

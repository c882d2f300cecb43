#pragma once

// The program writes no log: a failed tool run reaches the user as one or two
// Russian sentences that say what happened and what to do.

#include <string>
#include <vector>

namespace kestrun {

// Advice for the output of any outside tool (ipatool, go-ios,
// libimobiledevice), from ordered first-match rules; empty when no rule
// matches, and the caller then shows a text of its own. The result is neither
// masked nor shortened.
std::string humanize(const std::string& output);

std::string freshAppleSignInAdvice();
std::string appleServiceAdvice();

// The headlines with which advice texts open, for splitting a text into a
// short headline and the help that follows.
const std::vector<std::string>& adviceHeadlines();

} // namespace kestrun

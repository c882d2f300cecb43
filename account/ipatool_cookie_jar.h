#pragma once

// ipatool keeps its web session with Apple in a cookie file and refuses to
// start at all when that file is damaged. The program never reads cookies:
// it only judges the file from the outside, moves a damaged one aside under
// a dated name, and deletes it when a sign-in starts from scratch. Every
// failure is silent; the next ipatool run then explains what is wrong.

#include <ctime>
#include <string>

namespace kestrun {

// <profile>/.ipatool/cookies, or "" when the profile folder is unknown or
// too long for the system to hand over.
std::string ipatoolCookieJarPath();

// Empty or blank content, or a text that begins and ends like a JSON array
// or object (only the two ends are looked at).
bool ipatoolCookieJarReadable(const std::string& content);

bool ipatoolOutputReportsUnreadableJar(const std::string& output);

// True when no jar is left at the path (also when there was none); a folder
// in its place is left alone and gives false.
bool resetIpatoolCookieJar(const std::string& path);

// Moves the jar aside to "<path>.unreadable-YYYYMMDD-HHMMSS" (then "-2" up to
// "-99") when it looks unreadable, or always when force is set. Returns the
// new path, or "" when nothing was moved.
std::string quarantineUnreadableIpatoolCookieJar(const std::string& path, bool force);

namespace detail {
// The same at a given moment, so that two moves within one second can be
// told apart.
std::string quarantineIpatoolCookieJarAt(const std::string& path, bool force, std::time_t now);
} // namespace detail

} // namespace kestrun

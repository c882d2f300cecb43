#pragma once

#include <QString>

namespace kestrun::ui {

// The running program's executable as the tools code sees it: its folder
// holds the Tools folder, and its name decides whether the program repairs
// its tools by itself.
QString programFilePath();
// The folder of programFilePath() with native separators; empty when unknown.
// For a copy inside an update's staging or retired folder, the program
// folder that holds that folder.
QString programFolder();

namespace detail {
// Tests stand the program in a folder of their own; an empty path restores
// the real executable.
void setProgramFilePathForTests(const QString& path);
} // namespace detail

} // namespace kestrun::ui

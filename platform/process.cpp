/*
 * Builds the single Windows command line handed to a child process, and the texts reported when a
 * start is refused or fails. buildCommandLine joins the program and each argument with one space,
 * and quotes an item only when it needs it. refusedCommandInput runs isExactUtf8 over every string
 * before a start. startFailure words the error.
 */
#include "platform/process.h"

#include "platform/text_encoding.h"

#include <algorithm>

namespace kestrun {
namespace {

bool needsQuotes(const std::string& item)
{
    // An empty item must be quoted, or it would vanish when the child splits the line.
    return item.empty() || item.find_first_of(" \t\n\v\"") != std::string::npos;
}

// Backslashes are literal except before a double quote, where each pair
// stands for one backslash; the closing quote counts too.
void appendQuoted(std::string& line, const std::string& item)
{
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : item) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, the pending backslashes are doubled and one more escapes the quote: a\"b
        // becomes a\\\"b.
        line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        line += c;
        backslashes = 0;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

void appendItem(std::string& line, const std::string& item)
{
    if (needsQuotes(item))
        appendQuoted(line, item);
    else
        line += item;
}

} // namespace

std::string buildCommandLine(const std::string& program, const std::vector<std::string>& arguments)
{
    std::string line;
    appendItem(line, program);
    for (const std::string& argument : arguments) {
        line += ' ';
        appendItem(line, argument);
    }
    return line;
}

std::string detail::refusedCommandInput(const std::string& program, const std::vector<std::string>& arguments)
{
    // The program is checked before any argument, so its message wins when both fail.
    if (!isExactUtf8(program))
        return "Путь к программе имеет неверную кодировку.";
    const auto exact = [](const std::string& argument) { return isExactUtf8(argument); };
    if (!std::all_of(arguments.begin(), arguments.end(), exact))
        return "Параметры команды имеют неверную кодировку.";
    return {};
}

std::string detail::startFailure(const std::string& program, bool notFound, long code)
{
    if (notFound)
        return "Не найдена программа: " + program;
    return "Не удалось запустить " + program + " (код " + std::to_string(code) + ").";
}

} // namespace kestrun

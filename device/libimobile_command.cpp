/*
 * Builds the argument lists for ideviceinstaller in its two syntaxes and reads the text the tools
 * print. Tool output is lower-cased once with lowerAscii and then checked in two ways: by
 * substring markers, and by hand-written matchers that each stand for one regular expression and
 * scan in a single pass. The identifier listings of the two idevice_id runs go through
 * detail::udidLines and are merged into a connection-type map. That map is keyed by
 * normalizedUdid, the same key the usbmux readers use.
 */
#include "device/libimobile_command.h"

#include "device/ascii_text.h"
#include "device/usbmux_detail.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string_view>

namespace kestrun {
namespace {

using detail::lowerAscii;

// True as soon as one marker occurs anywhere in text; an empty marker list gives false.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> markers)
{
    return std::any_of(markers.begin(), markers.end(),
                       [text](std::string_view marker) { return text.find(marker) != std::string_view::npos; });
}

bool isWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The \s class of the regular-expression library in the classic locale.
bool isSpace(char c) { return detail::isBlank(c); }

// Returns the first index at or after `at` that accept refuses, or text.size() when the run
// reaches the end.
std::size_t skipWhile(std::string_view text, std::size_t at, bool (*accept)(char))
{
    while (at < text.size() && accept(text[at]))
        ++at;
    return at;
}

bool startsAt(std::string_view text, std::size_t at, std::string_view prefix)
{
    return at <= text.size() && text.substr(at).starts_with(prefix);
}

// The failure expressions are matched by hand, each in one pass: std::regex
// recurses once per character of a run such as \w+ and overflows the stack
// on the long runs a 16 MiB output can hold.

// `lead`, a non-empty run of `run` characters, then `tail`.
bool hasLeadRunTail(std::string_view text, std::string_view lead, bool (*run)(char), std::string_view tail)
{
    // Every occurrence of lead is tried, restarting one past the last, so "afc afc x error" fails
    // at the first "afc " but matches at the second.
    for (std::size_t at = text.find(lead); at != std::string_view::npos; at = text.find(lead, at + 1)) {
        const std::size_t runStart = at + lead.size();
        const std::size_t runEnd = skipWhile(text, runStart, run);
        // The run must hold at least one character, so "afc  error" with two spaces does not match
        // here.
        if (runEnd > runStart && startsAt(text, runEnd, tail))
            return true;
    }
    return false;
}

// "afc \w+ error|afc error"
bool hasAfcError(std::string_view text)
{
    return text.find("afc error") != std::string_view::npos || hasLeadRunTail(text, "afc ", isWordChar, " error");
}

// "wrote only \d+ of \d+"
bool hasShortWrite(std::string_view text)
{
    for (std::size_t at = text.find("wrote only "); at != std::string_view::npos;
         at = text.find("wrote only ", at + 1)) {
        // 11 is the length of "wrote only ", so the digits must start right after it.
        const std::size_t runStart = at + 11;
        const std::size_t runEnd = skipWhile(text, runStart, isDigit);
        // After the four characters of " of " at least one digit must follow, as in "wrote only 12
        // of 40"; "wrote only 12 of " at the end of the text fails because runEnd + 4 reaches
        // text.size().
        if (runEnd > runStart && startsAt(text, runEnd, " of ") && runEnd + 4 < text.size()
            && isDigit(text[runEnd + 4]))
            return true;
    }
    return false;
}

// "(^|\n)\s*error:\s": the word at the start of the text or of a line.
bool hasErrorLine(std::string_view text)
{
    std::size_t lineStart = 0;
    for (;;) {
        // isSpace also accepts line breaks, so this skip may run over several blank lines and land
        // on the first word of a later line.
        const std::size_t word = skipWhile(text, lineStart, isSpace);
        // "error:" must be followed by a whitespace character, so "error:x" and an "error:" that
        // ends the text do not count.
        if (startsAt(text, word, "error:") && word + 6 < text.size() && isSpace(text[word + 6]))
            return true;
        // Every line that starts inside the skipped blanks ends at the same word.
        const std::size_t nextBreak = text.find('\n', word);
        // Without a further line break no line can start later, so the text is exhausted.
        if (nextBreak == std::string_view::npos)
            return false;
        lineStart = nextBreak + 1;
    }
}

} // namespace

std::vector<std::string> ideviceListArguments(const std::string& udid, bool oldSyntax)
{
    // The old form asks for XML of user apps through two -o options; the new form names each plist
    // attribute it wants back, one --attribute pair per name.
    if (oldSyntax)
        return {"-u", udid, "-l", "-o", "xml", "-o", "list_user"};
    std::vector<std::string> arguments = {"--udid", udid, "list", "--user", "--xml"};
    for (const char* attribute : {"CFBundleIdentifier", "CFBundleDisplayName", "CFBundleName",
                                  "CFBundleShortVersionString", "IsDemotedApp", "iTunesMetadata"}) {
        arguments.emplace_back("--attribute");
        arguments.emplace_back(attribute);
    }
    return arguments;
}

std::vector<std::string> ideviceInstallArguments(const std::string& ipaPath, const std::string& udid, bool newSyntax)
{
    std::vector<std::string> arguments;
    // With an empty udid no -u is passed and the tool chooses the device itself.
    if (!udid.empty()) {
        arguments.emplace_back("-u");
        arguments.push_back(udid);
    }
    arguments.emplace_back(newSyntax ? "install" : "-i");
    arguments.push_back(ipaPath);
    return arguments;
}

bool ideviceSyntaxUnsupported(const std::string& output)
{
    // The markers are lower-case because the output is lowered first, so "Unknown Option" matches
    // too.
    return containsAny(lowerAscii(output),
                       {"no mode/command", "unrecognized option", "invalid option", "unknown command", "unknown option"});
}

bool ideviceTransferFailed(const std::string& output)
{
    // Lowered once and shared by every check below.
    const std::string lowered = lowerAscii(output);
    if (lowered.find("installation failed") != std::string::npos)
        return true;
    // Any single marker marks the run as failed, whatever the exit code was.
    return hasAfcError(lowered) || hasShortWrite(lowered) || hasErrorLine(lowered)
        || containsAny(lowered, {"could not connect", "could not receive", "could not write", "could not access"})
        || containsAny(lowered,
                       {"failed to install", "failed to copy", "failed to transfer", "failed to upload", "failed to write"});
}

std::vector<UsbmuxStrategy> usbmuxStrategies()
{
    // The first strategy sets no variables; the second points USBMUXD_SOCKET_ADDRESS at the
    // loopback TCP port.
    return {UsbmuxStrategy{}, UsbmuxStrategy{{"USBMUXD_SOCKET_ADDRESS", "127.0.0.1:27015"}}};
}

std::optional<ConnectionTypeMap> connectionTypesFromIdeviceId(const std::vector<std::string>& ids,
                                                              const std::string& usbListing,
                                                              const std::string& networkListing)
{
    const std::optional<std::set<std::string>> cabled = detail::udidLines(usbListing);
    const std::optional<std::set<std::string>> networked = detail::udidLines(networkListing);
    // One listing that is not all identifiers spoils the whole answer; an empty listing still
    // parses, as an empty set.
    if (!cabled || !networked)
        return std::nullopt;
    ConnectionTypeMap types;
    for (const std::string& id : ids) {
        std::string normalized = normalizedUdid(id);
        // A device in both listings counts as USB, since the cable set is checked first.
        if (cabled->contains(normalized))
            types.emplace(std::move(normalized), "USB");
        else if (networked->contains(normalized))
            types.emplace(std::move(normalized), "Network");
    }
    // Cabled devices missing from ids are added as well, while emplace leaves the entries already
    // made for ids unchanged; networked devices outside ids are not added.
    for (const std::string& udid : *cabled)
        types.emplace(udid, "USB");
    return types;
}

} // namespace kestrun

/*
 * Tests the `--shell-open` entry point. `shellOpenTarget` accepts a command line only when it has
 * exactly three parts: the program, the flag and one payload. The payload must be an unpadded
 * URL-safe base64 encoding of an https link or an absolute file link. `runShellOpen` decodes that
 * payload and passes the link to `QDesktopServices`. The helpers build canonical payloads and
 * argument lists, and each table row changes them in a single way.
 */
#include "app/shell_open.h"

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>

namespace kestrun::ui {
namespace {

// Encodes with the URL-safe alphabet and drops the '=' padding, which is the only form the
// accepting rows use. fromLatin1 is exact because base64 output is plain ASCII.
QString canonical(const QByteArray& url)
{
    return QString::fromLatin1(url.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Builds the three-element command line that the accepting cases rely on: program name, flag,
// payload.
QStringList call(const QString& payload)
{
    return {QStringLiteral("kestrun"), QStringLiteral("--shell-open"), payload};
}

// One table row: name labels the failure message, and accepted says whether shellOpenTarget must
// return a value.
struct PayloadCase {
    const char* name;
    QString payload;
    bool accepted;
};

TEST(ShellOpen, AcceptsOnlyCanonicalLinksOfTheTwoSchemes)
{
    // "~~~?" encodes to characters that differ between the two alphabets.
    const QByteArray alphabetLink = "https://example.org/?q=~~~?";
    const QString alphabetPayload = canonical(alphabetLink);
    // Guards the premise of the plain-alphabet row: without a '-' or '_' the swapped payload would
    // equal the accepted one and test nothing.
    ASSERT_TRUE(alphabetPayload.contains(QLatin1Char('-')) || alphabetPayload.contains(QLatin1Char('_')));
    QString plainAlphabet = alphabetPayload;
    // Mapping '-' to '+' and '_' to '/' keeps the same bytes in the standard alphabet, which must
    // be refused.
    plainAlphabet.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));

    // 25 bytes: the canonical form ends in a character with two unused bits.
    const QByteArray shortLink = "https://example.org/abcde";
    // 25 % 3 == 1 leaves a last group of one byte, 'e' (0x65). It encodes as two characters, and
    // the second carries only the bits 01 followed by zeros, giving 'Q' (index 16).
    ASSERT_EQ(shortLink.size() % 3, 1);
    const QString shortPayload = canonical(shortLink);
    QString strayBits = shortPayload;
    // Adding one turns 'Q' (16) into 'R' (17), which sets a bit the decoder discards. The bytes
    // stay the same but the text is no longer the canonical encoding.
    strayBits.back() = QChar(strayBits.back().unicode() + 1);

    // Only https and absolute file links are accepted, with the scheme matched regardless of case.
    // Refused are http, mailto, an unrelated scheme, a relative file link, a link that fails
    // strict parsing, a '*', a Cyrillic letter shaped like 'M' and an empty payload.
    const PayloadCase cases[] = {
        {"https link", canonical("https://example.org/path?x=1#top"), true},
        {"scheme in capitals", canonical("HTTPS://EXAMPLE.ORG/"), true},
        {"absolute folder", canonical("file:///home/user/%D0%9F%D0%B0%D0%BF%D0%BA%D0%B0"), true},
        {"url-safe alphabet", alphabetPayload, true},
        {"short link", shortPayload, true},
        {"padded", shortPayload + QStringLiteral("=="), false},
        {"plain alphabet", plainAlphabet, false},
        {"stray low bits", strayBits, false},
        {"plain http", canonical("http://example.org/"), false},
        {"mail link", canonical("mailto:help@example.org"), false},
        {"shell scheme", canonical("windowsdefender://threat/"), false},
        {"relative file", canonical("file:folder/inside"), false},
        {"not a url in strict mode", canonical("https://exa mple.org/"), false},
        {"invalid character", QStringLiteral("aHR0cHM6*"), false},
        {"outside latin-1", QStringLiteral("aHR0cHМ6"), false},
        {"empty payload", QString(), false},
    };
    // Every row goes through the full argument path, and its name is streamed so a failure says
    // which case broke.
    for (const PayloadCase& c : cases)
        EXPECT_EQ(shellOpenTarget(call(c.payload)).has_value(), c.accepted) << c.name;
}

// A valid payload alone is not enough: two or four arguments are refused.
TEST(ShellOpen, NeedsExactlyThreeArguments)
{
    const QString payload = canonical("https://example.org/");
    EXPECT_TRUE(shellOpenTarget(call(payload)));
    EXPECT_FALSE(shellOpenTarget({QStringLiteral("kestrun"), QStringLiteral("--shell-open")}));
    // operator<< appends to the temporary list, so the call receives four arguments.
    EXPECT_FALSE(shellOpenTarget(call(payload) << QStringLiteral("extra")));
}

// QDesktopServices calls the named slot for a registered scheme instead of the system handler, so
// opened links are recorded here. Q_OBJECT and the .moc include at the end make "open" invocable
// by name.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST(ShellOpen, HandsTheDecodedLinkToTheShell)
{
    UrlRecorder recorder;
    // Only https is routed to the recorder. The http call must be rejected before reaching any
    // handler, so a second recorded URL would show it slipped through.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    const int code = runShellOpen(call(canonical("https://example.org/%D0%BF?x=1")));
    const int rejected = runShellOpen(call(canonical("http://example.org/")));
    // Unregistered right away so the handler, which points at this stack object, does not outlive
    // it.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    EXPECT_EQ(code, 0);
    // A rejected payload exits with 2 and an opened one with 0.
    EXPECT_EQ(rejected, 2);
    ASSERT_EQ(recorder.urls.size(), 1);
    // toEncoded compares raw bytes, so the percent-escapes must arrive exactly as sent, neither
    // decoded nor re-encoded.
    EXPECT_EQ(recorder.urls.front().toEncoded(), QByteArray("https://example.org/%D0%BF?x=1"));
}

} // namespace
} // namespace kestrun::ui

#include "shell_open_test.moc"

/*
 * Turns a three-argument command line whose last argument is one base64url-encoded link into a URL
 * and hands it to the desktop shell. shellOpenTarget does all the checking and runShellOpen only
 * acts on its answer, so refusals by shellOpenTarget end with code 2 and no box. A warning box
 * appears only when a checked link is refused by the shell.
 */
#include "app/shell_open.h"

#include "app/message_box.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QDir>

namespace kestrun::ui {

std::optional<QUrl> shellOpenTarget(const QStringList& arguments)
{
    // Exactly program, option and payload; the option's own text is not looked at here.
    if (arguments.size() != 3)
        return std::nullopt;

    const QByteArray payload = arguments.at(2).toLatin1();
    const QByteArray decoded = QByteArray::fromBase64(
        payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // With AbortOnBase64DecodingErrors an invalid payload decodes to empty, as an empty payload
    // does, and both are refused.
    if (decoded.isEmpty())
        return std::nullopt;
    // Only one spelling of a link is accepted: padding, the plain alphabet and
    // stray low bits in the last character all decode too, but do not
    // survive the round trip.
    if (decoded.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) != payload)
        return std::nullopt;

    const QUrl url = QUrl::fromEncoded(decoded, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https"))
        return url;
    // A file link must name an absolute local path; a relative one is refused.
    if (scheme == QStringLiteral("file") && !QDir::isRelativePath(url.toLocalFile()))
        return url;
    return std::nullopt;
}

int runShellOpen(const QStringList& arguments)
{
    const std::optional<QUrl> url = shellOpenTarget(arguments);
    if (!url)
        return 2;
    if (QDesktopServices::openUrl(*url))
        return 0;

    // Only https and file links get this far, so anything not file is a website.
    const bool folder = url->scheme().toLower() == QStringLiteral("file");
    showNotice(QMessageBox::Warning, nullptr, QStringLiteral("Не удалось открыть ссылку"),
               folder ? QStringLiteral("Windows не смог открыть папку в Проводнике. Проверьте системную привязку "
                                       "для папок и повторите попытку.")
                      : QStringLiteral("Windows не смог открыть сайт в браузере. Проверьте браузер по умолчанию "
                                       "и повторите попытку."));
    return 1;
}

} // namespace kestrun::ui

/*
 * Builds the error sentences both HTTP clients return and recognises the ones that mean the
 * network was out of reach.
 */
#include "platform/http_failure.h"

namespace kestrun {
namespace {

std::string withCode(std::string_view text, unsigned long code)
{
    // Appends the numeric code in parentheses and the closing full stop.
    return std::string(text) + " (код " + std::to_string(code) + ").";
}

} // namespace

bool looksLikeTransportFailure(std::string_view error)
{
    // Each marker is the start of one built text (noConnection, cannotConnect, kSessionFailed,
    // kTimedOut); a substring search finds it anywhere in the error.
    constexpr std::string_view kMarkers[] = { "Нет связи с сервером", "Не удалось соединиться",
        "Не удалось начать сетевой сеанс", "Сервер не ответил вовремя" };
    for (const std::string_view marker : kMarkers) {
        if (error.find(marker) != std::string_view::npos)
            return true;
    }
    return false;
}

namespace httpText {

std::string badServerAddress(std::string_view url)
{
    return "Неверный адрес сервера: " + std::string(url);
}
std::string cannotConnect(std::string_view host)
{
    return "Не удалось соединиться с " + std::string(host) + ".";
}

std::string noConnection(unsigned long code)
{
    // The time-out code gives kTimedOut without a code, which still counts as a transport failure.
    return code == kTimeoutCode ? std::string(kTimedOut) : withCode("Нет связи с сервером", code);
}

std::string statusUnreadable(unsigned long code)
{
    return withCode("Не удалось прочитать код ответа сервера", code);
}
std::string bodyUnread(unsigned long code)
{
    return withCode("Не удалось дочитать ответ сервера", code);
}
std::string badDownloadAddress(std::string_view url)
{
    return "Неверный адрес: " + std::string(url);
}

std::string downloadStatusUnreadable(unsigned long code)
{
    return withCode("Не удалось прочитать код ответа при скачивании", code);
}

std::string downloadUnread(unsigned long code)
{
    return withCode("Не удалось дочитать скачиваемый файл", code);
}

} // namespace httpText
} // namespace kestrun

#pragma once

#include <string>
#include <string_view>

// What a failed HTTP call says. Both halves of the client build their texts
// here, so that the same failure reads the same on every system.
namespace kestrun {

// True for the texts of a network that could not be reached (no session, no
// connection, no answer in time); false for every other failure.
bool looksLikeTransportFailure(std::string_view error);

namespace httpText {

inline constexpr std::string_view kSessionFailed = "Не удалось начать сетевой сеанс.";
inline constexpr std::string_view kRequestNotComposed = "Не удалось составить запрос к серверу.";
inline constexpr std::string_view kRedirectNotForbidden
    = "Не удалось запретить перенаправление запроса. Запрос не отправлен.";
inline constexpr std::string_view kTimedOut = "Сервер не ответил вовремя.";
inline constexpr std::string_view kBodyTooLarge = "Ответ сервера превышает допустимый размер 2 MiB.";
inline constexpr std::string_view kResponseCut = "Соединение оборвалось до конца ответа сервера.";
inline constexpr std::string_view kDownloadFailed = "Не удалось скачать файл.";
inline constexpr std::string_view kFileNotWritten = "Не удалось записать файл на диск.";
inline constexpr std::string_view kDownloadCut = "Соединение оборвалось до конца скачивания файла.";
inline constexpr std::string_view kDownloadTooLarge = "Файл на сервере больше допустимого размера.";

// The WinHTTP code of a send or receive that timed out.
inline constexpr unsigned long kTimeoutCode = 12002;

std::string badServerAddress(std::string_view url);
std::string cannotConnect(std::string_view host);
// kTimedOut for the time-out code, "Нет связи с сервером (код N)." otherwise.
std::string noConnection(unsigned long code);
std::string statusUnreadable(unsigned long code);
std::string bodyUnread(unsigned long code);
std::string badDownloadAddress(std::string_view url);
std::string downloadStatusUnreadable(unsigned long code);
std::string downloadUnread(unsigned long code);

} // namespace httpText
} // namespace kestrun

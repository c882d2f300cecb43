/*
 * Fetches the recommended catalogue once from the service server. Every failure becomes a
 * RecommendedCatalogFetch with empty rows and a Russian message. fetchOnce checks, in order, the
 * transport error, status 200, a non-empty body, the strict envelope check and at least one parsed
 * row. fetchRecommendedCatalog wraps it so that no exception escapes to the caller.
 */
#include "catalog/recommended_catalog_fetch.h"

#include "catalog/recommended_catalog_envelope.h"
#include "platform/http.h"
#include "platform/service_addresses.h"

#include <exception>

namespace kestrun {
namespace {

constexpr int kTimeoutSeconds = 20;

RecommendedCatalogFetch failed(std::string text)
{
    return { {}, std::move(text) };
}

RecommendedCatalogFetch fetchOnce()
{
    const HttpResponse response = getJson(serviceUrl("/v1/catalog/recommended"), {}, kTimeoutSeconds);
    if (!response.error.empty())
        return failed(response.error);
    if (response.status != 200)
        return failed("Сервер каталога вернул код " + std::to_string(response.status) + ".");
    if (response.body.empty())
        return failed("Сервер каталога вернул пустой ответ.");
    // parseRecommendedApps runs only on text that passed the strict check.
    if (!ui::validateRecommendedCatalogEnvelope(response.body))
        return failed("Сервер каталога вернул повреждённый или небезопасный список приложений.");
    RecommendedCatalogFetch fetch { parseRecommendedApps(response.body), {} };
    // A document can pass the strict check and still fail here, when every row lacks a name or a
    // positive Store ID.
    if (fetch.rows.empty())
        return failed("В ответе каталога нет ни одного приложения с корректным Store ID.");
    return fetch;
}

} // namespace

RecommendedCatalogFetch fetchRecommendedCatalog()
{
    try {
        return fetchOnce();
    } catch (const std::exception& error) {
        return failed(std::string("Не удалось прочитать каталог: ") + error.what());
    } catch (...) {
        return failed("Не удалось прочитать каталог приложений.");
    }
}

} // namespace kestrun

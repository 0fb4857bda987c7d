/*
 * Builds the web service's URLs. An environment override is accepted only when libcurl's URL
 * parser reads its host as exactly localhost or 127.0.0.1.
 */
#include "app/setup/ServiceUrls.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace vvx::setup {

std::string serviceUrl(std::string_view path) {
    return std::string(kServiceOrigin) + std::string(path);
}

std::optional<std::string> localOverride(std::string_view value) {
    if (value.empty()) return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(value).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* host = nullptr;
    std::optional<std::string> result;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        const std::string_view h(host);
        // The comparison is exact, so a host such as "localhost.example.com" or "[::1]" gives
        // none.
        if (h == "localhost" || h == "127.0.0.1") result = std::string(value);
    }
    curl_free(host);
    return result;
}

std::string endpoint(const char* environmentVariable, std::string_view defaultPath) {
    const char* value = std::getenv(environmentVariable);
    // An unset variable, or one whose value is not local, falls back to the service's own URL for
    // the path.
    if (value)
        if (auto local = localOverride(value)) return *local;
    return serviceUrl(defaultPath);
}

} // namespace vvx::setup

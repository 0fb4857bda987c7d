#pragma once
// Where the maker's web service lives, and the environment overrides that may point a service at
// this machine only (for tests and development): an override counts only when a URL parser finds
// its host to be exactly "localhost" or "127.0.0.1".

#include <optional>
#include <string>
#include <string_view>

namespace vvx::setup {

inline constexpr std::string_view kServiceOrigin = "https://veilvox.app";

// kServiceOrigin followed by the path ("/terms.json", "/privacy", ...).
std::string serviceUrl(std::string_view path);

// The value when it is a URL on this machine; none otherwise.
std::optional<std::string> localOverride(std::string_view value);

// The environment variable's local override, else the service's URL for the path.
std::string endpoint(const char* environmentVariable, std::string_view defaultPath);

} // namespace vvx::setup

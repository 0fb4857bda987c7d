/*
 * Builds feedback as a JSON POST and turns the reply into nothing for success or one sentence for
 * the user. Without details, only the app name goes with the message and email; with them,
 * feedbackDetails adds version, build, system and processor.
 */
#include "app/setup/Feedback.h"

#include "app/setup/ServiceUrls.h"
#include "platform/Log.h"

#include <nlohmann/json.hpp>

namespace vvx::setup {
namespace {

// A server's words are shown as plain text, and only so many of them.
std::string boundedServerText(std::string text) {
    // Cut at 300 bytes, then step back over UTF-8 continuation bytes (10xxxxxx) so no character is
    // split. For a 3-byte character at bytes 299–301, text[300] is a continuation, cut moves to
    // 299, and 299 bytes plus an ellipsis remain.
    constexpr std::size_t most = 300;
    if (text.size() <= most) return text;
    std::size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.erase(cut);
    return text + "\u2026";
}

} // namespace

std::map<std::string, std::string> feedbackDetails(const AppInfo& app) {
    return {{"app", "Veilvox"},
            {"version", app.version},
            {"build", app.build},
            {"macOS", app.osVersion},
            {"mac", app.cpuBrand}};
}

std::string feedbackDetailsPreview(const AppInfo& app) {
    auto d = feedbackDetails(app);
    return d["app"] + " " + d["version"] + " (" + d["build"] + ") \u00b7 Linux " + d["macOS"] +
           " \u00b7 " + d["mac"];
}

std::string feedbackEndpoint() {
    return endpoint("VVX_FEEDBACK_URL", "/api/feedback");
}

std::optional<std::string> feedbackReply(const HttpResponse& response) {
    if (response.transportError) {
        platform::logLine("Veilvox: sending feedback failed: " + *response.transportError);
        return "Couldn\u2019t reach Brightloom. Check your connection and try again.";
    }
    // Only 200 counts as success; any other status, 2xx included, goes to the error sentences.
    if (response.status == 200) return std::nullopt;
    // Parsing without exceptions yields a discarded value for a body that isn't JSON, which fails
    // is_object and falls to the generic sentence.
    const auto body = nlohmann::json::parse(response.body, nullptr, false);
    if (body.is_object() && body.contains("error") && body["error"].is_string())
        return boundedServerText(body["error"].get<std::string>());
    return "Something went wrong (" + std::to_string(response.status) + "). Please try again.";
}

void sendFeedback(HttpClient& http, const AppInfo& app, const std::string& message,
                  const std::string& email, bool includeDetails,
                  std::function<void(std::optional<std::string>)> completion) {
    std::map<std::string, std::string> fields =
        includeDetails ? feedbackDetails(app)
                       : std::map<std::string, std::string>{{"app", "Veilvox"}};
    fields["message"] = message;
    fields["email"] = email;
    HttpRequest request;
    request.method = "POST";
    request.url = feedbackEndpoint();
    request.headers = {{"Content-Type", "application/json"}};
    // replace turns invalid UTF-8 in the message or email into U+FFFD instead of throwing.
    request.body =
        nlohmann::json(fields).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.timeout = std::chrono::seconds(20);
    http.send(std::move(request), [completion = std::move(completion)](HttpResponse response) {
        completion(feedbackReply(response));
    });
}

} // namespace vvx::setup

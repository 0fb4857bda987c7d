#pragma once
// Sends the user's feedback to the maker's web service and turns the reply into success or one
// sentence for the user.

#include "app/setup/AppInfo.h"
#include "app/setup/HttpClient.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vvx::setup {

// "app", "version", "build", "macOS" (the service's key for the system version) and "mac".
std::map<std::string, std::string> feedbackDetails(const AppInfo& app);

// "Veilvox 0.1.0 (1) · Linux 6.1.0 · <processor>": what the details hold.
std::string feedbackDetailsPreview(const AppInfo& app);

// $VVX_FEEDBACK_URL when it points at this machine, else the service's "/api/feedback".
std::string feedbackEndpoint();

// None for success, or the text to show.
std::optional<std::string> feedbackReply(const HttpResponse& response);

// Returns at once; the completion runs once, on the main executor, with feedbackReply's result.
void sendFeedback(HttpClient& http, const AppInfo& app, const std::string& message,
                  const std::string& email, bool includeDetails,
                  std::function<void(std::optional<std::string>)> completion);

} // namespace vvx::setup

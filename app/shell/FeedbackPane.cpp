/*
 * Runs the Feedback pane's send cycle. send marks a send in flight, notifies onChange and hands
 * trimmed texts to the injected sender; the sender's completion later records the outcome and
 * notifies again.
 */
#include "app/shell/FeedbackPane.h"

#include "app/shell/SettingsTexts.h"

namespace vvx::shell {

std::string trimmedText(const std::string& text) {
    constexpr const char* space = " \t\r\n\v\f";
    const auto begin = text.find_first_not_of(space);
    if (begin == std::string::npos) return {};
    // For "  hi \n" this keeps "hi"; text of white space only returns empty through the npos check
    // above.
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

bool FeedbackPane::canSend() const {
    return !sending_ && !trimmedText(message).empty();
}

void FeedbackPane::send() {
    if (!canSend()) return;
    sending_ = true;
    result_.reset();
    if (onChange) onChange();
    send_(trimmedText(message), trimmedText(email), includeDetails,
          [alive = std::weak_ptr<bool>(alive_), this](std::optional<std::string> failure) {
              if (alive.lock()) finishSending(std::move(failure));
          });
}

void FeedbackPane::finishSending(std::optional<std::string> failure) {
    sending_ = false;
    if (failure) {
        result_ = Result{false, std::move(*failure)};
    } else {
        result_ = Result{true, texts::kSent};
        // Only a successful send clears the message; the address and the details switch stay.
        message.clear();
    }
    if (onChange) onChange();
}

} // namespace vvx::shell

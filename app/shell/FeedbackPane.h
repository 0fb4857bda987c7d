#pragma once
// The Feedback pane's logic: the message being written, the reply address, whether the app and
// computer details go along, the send in flight and the outcome of the last one. The message
// is sent without surrounding white space; so is the address, which is checked trimmed too.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vvx::shell {

class FeedbackPane {
  public:
    struct Result {
        bool sent;
        std::string text;
        bool operator==(const Result&) const = default;
    };
    // message, email, includeDetails, completion (none: sent; else the sentence to show).
    using Send = std::function<void(const std::string&, const std::string&, bool,
                                    std::function<void(std::optional<std::string>)>)>;

    explicit FeedbackPane(Send send) : send_(std::move(send)) {}

    std::string message;
    std::string email;
    bool includeDetails = true;

    bool sending() const { return sending_; }
    const std::optional<Result>& result() const { return result_; }
    bool canSend() const;
    void send();

    // Called with every change of the sending state or the result.
    std::function<void()> onChange;

  private:
    void finishSending(std::optional<std::string> failure);

    Send send_;
    bool sending_ = false;
    std::optional<Result> result_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Without white space (blanks, tabs, newlines) at either end.
std::string trimmedText(const std::string& text);

} // namespace vvx::shell

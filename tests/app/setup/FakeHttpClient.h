#pragma once
// An HttpClient that keeps every request until the test answers it; the answer reaches the
// requester through the main executor, as from the real client.

#include "app/setup/HttpClient.h"
#include "platform/Executor.h"

#include <deque>

namespace vvx::setup {

class FakeHttpClient final : public HttpClient {
  public:
    explicit FakeHttpClient(platform::Executor& main) : main_(main) {}

    struct Pending {
        HttpRequest request;
        Completion completion;
    };
    std::deque<Pending> pending;
    std::vector<HttpRequest> sent;

    void send(HttpRequest request, Completion completion) override {
        sent.push_back(request);
        pending.push_back({std::move(request), std::move(completion)});
    }
    // Answers the oldest request.
    void answer(HttpResponse response) {
        auto next = std::move(pending.front());
        pending.pop_front();
        if (next.request.read) next.request.read(response);
        main_.post([completion = std::move(next.completion), response = std::move(response)] {
            completion(response);
        });
    }
    static HttpResponse status(int code, std::string body = "") {
        return {std::nullopt, code, std::move(body)};
    }
    static HttpResponse unreachable(std::string why) { return {std::move(why), 0, ""}; }

  private:
    platform::Executor& main_;
};

} // namespace vvx::setup

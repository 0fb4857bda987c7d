#pragma once
// HttpClient on libcurl. Each request runs on a thread of its own (they are few and short, and
// a slow statistics post must not hold up the terms); the destructor cancels those still in
// flight and waits for them, so quitting takes well under a second whatever a server does.

#include "app/setup/HttpClient.h"
#include "platform/Executor.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vvx::setup {

class CurlHttpClient final : public HttpClient {
  public:
    explicit CurlHttpClient(platform::Executor& main);
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    void send(HttpRequest request, Completion completion) override;

    // Performs the request on the calling thread; it ends early, as a transport error, once
    // cancel holds.
    static HttpResponse perform(const HttpRequest& request,
                                const std::atomic<bool>* cancel = nullptr);

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void joinFinishedLocked();

    platform::Executor& main_;
    std::mutex mutex_;
    std::vector<Worker> workers_;
    std::atomic<bool> cancelled_{false};
};

} // namespace vvx::setup

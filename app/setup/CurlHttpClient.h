#pragma once
// HttpClient on libcurl. Each request runs on a thread of its own (they are few and short, and
// a slow statistics post must not hold up the terms); the destructor waits for them, each
// bounded by its request's time-out.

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

    // Performs the request on the calling thread.
    static HttpResponse perform(const HttpRequest& request);

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void joinFinishedLocked();

    platform::Executor& main_;
    std::mutex mutex_;
    std::vector<Worker> workers_;
};

} // namespace vvx::setup

#pragma once
// An HTTP server of the test's own on 127.0.0.1 (a free port): it records every request and
// answers from a script, one reply per request in order (the last one repeats).

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vvx::testing {

class LoopbackHttpServer {
  public:
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;
        std::string body;
    };
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::chrono::milliseconds delay{0};
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // "http://127.0.0.1:<port>" followed by the path.
    std::string url(const std::string& path) const;
    void script(std::vector<Reply> replies);
    std::vector<Request> requests() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vvx::testing

#pragma once
// The one way the application talks to the web: a request goes out, and its outcome comes back
// on the main executor. A reply with any HTTP status is a reply (a 400 with {"error": ...} is
// not a transport failure); only a request that got no reply carries a transport error.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vvx::setup {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout{20000};
};

struct HttpResponse {
    std::optional<std::string> transportError; // set when no reply came
    int status = 0;                            // the HTTP status; 0 without a reply
    std::string body;
};

class HttpClient {
  public:
    using Completion = std::function<void(HttpResponse)>;
    virtual ~HttpClient() = default;
    // Returns at once; the completion runs exactly once, on the main executor.
    virtual void send(HttpRequest request, Completion completion) = 0;
};

} // namespace vvx::setup

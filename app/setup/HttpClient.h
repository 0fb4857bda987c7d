#pragma once
// The one way the application talks to the web: a request goes out, and its outcome comes back
// on the main executor. A reply with any HTTP status is a reply (a 400 with {"error": ...} is
// not a transport failure); only a request that got no reply, or none it may take (a body over
// its cap, a successful reply of another type), carries a transport error.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vvx::setup {

struct HttpResponse;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout{20000};
    // The most body bytes taken, checked as they arrive: fitted to what the reply carries.
    std::size_t maxBody = 16 * 1024;
    // The media type a successful (2xx) reply must declare, such as "application/json"; empty
    // takes any.
    std::string contentType;
    // Reads the reply where the request ran, off the main thread, before the completion runs:
    // where a body worth parsing is parsed.
    std::function<void(const HttpResponse&)> read;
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

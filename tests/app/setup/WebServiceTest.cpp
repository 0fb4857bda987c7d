// The web service seam: local-only overrides, the real client against a loopback server, and
// feedback's request and reply handling.
#include "app/setup/CurlHttpClient.h"
#include "app/setup/Feedback.h"
#include "app/setup/ServiceUrls.h"
#include "app/setup/Terms.h"
#include "app/setup/UsageStats.h"
#include "platform/ManualExecutor.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace vvx::setup {
namespace {

TEST(ServiceUrls, OverridesCountOnlyForThisMachine) {
    struct Case {
        const char* value;
        bool honoured;
    } cases[] = {
        {"http://localhost:8080/api/stats", true},
        {"http://127.0.0.1/terms.json", true},
        {"https://localhost/x", true},
        {"http://localhost@evil.example/x", false},
        {"http://localhost.evil.example/x", false},
        {"http://[::1]:8080/x", false},
        {"http://evil.example/?localhost", false},
        {"http://127.0.0.1.evil.example/", false},
        {"not a url", false},
        {"", false},
        {"localhost", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(localOverride(c.value).has_value(), c.honoured) << c.value;
}

// The variable is used only when localOverride accepts it; otherwise, and when unset, the built-in
// endpoint is used.
TEST(ServiceUrls, EndpointFallsBackToTheService) {
    ::setenv("VVX_FEEDBACK_URL", "http://evil.example/api/feedback", 1);
    EXPECT_EQ(feedbackEndpoint(), "https://veilvox.app/api/feedback");
    ::setenv("VVX_FEEDBACK_URL", "http://127.0.0.1:9/api/feedback", 1);
    EXPECT_EQ(feedbackEndpoint(), "http://127.0.0.1:9/api/feedback");
    ::unsetenv("VVX_FEEDBACK_URL");
    EXPECT_EQ(feedbackEndpoint(), "https://veilvox.app/api/feedback");
}

// nullopt means success: any 200 counts, even with an error member; a transport error gives the
// connection sentence; otherwise a string error member is shown as is, and anything else,
// including status 0 with no transport error, gives the generic sentence with the status.
TEST(Feedback, RepliesBecomeSuccessOrOneSentence) {
    struct Case {
        const char* name;
        HttpResponse response;
        std::optional<std::string> expected;
    } cases[] = {
        {"refused",
         {"Could not connect to server", 0, ""},
         "Couldn\u2019t reach Brightloom. Check your connection and try again."},
        {"200 with an error member", {std::nullopt, 200, R"({"error":"ignored"})"}, std::nullopt},
        {"400 with an error",
         {std::nullopt, 400, R"({"error":"Message too short."})"},
         "Message too short."},
        {"500, not JSON",
         {std::nullopt, 500, "<html>oops</html>"},
         "Something went wrong (500). Please try again."},
        {"400 with a non-string error",
         {std::nullopt, 400, R"({"error":42})"},
         "Something went wrong (400). Please try again."},
        {"no HTTP reply", {std::nullopt, 0, ""}, "Something went wrong (0). Please try again."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(feedbackReply(c.response), c.expected) << c.name;
}

TEST(Feedback, AServerTextIsBounded) {
    const std::string longText(5000, 'x');
    const auto shown =
        feedbackReply({std::nullopt, 400, nlohmann::json{{"error", longText}}.dump()});
    ASSERT_TRUE(shown);
    // However long the server's text, the shown reply is kept to 303 bytes or fewer.
    EXPECT_LE(shown->size(), 303u);
}

// A real CurlHttpClient against a loopback server; completions land on main, which waitFor runs
// until its condition holds.
class FeedbackOverTheWire : public ::testing::Test {
  protected:
    testing::LoopbackHttpServer server;
    platform::ManualExecutor main;
    CurlHttpClient http{main};
    AppInfo app{"0.1.0", "7", "6.1.0", "Test CPU"};

    std::optional<std::string> send(const std::string& message, const std::string& email,
                                    bool details) {
        ::setenv("VVX_FEEDBACK_URL", server.url("/api/feedback").c_str(), 1);
        // Outer empty means no completion yet; inner nullopt means the feedback was accepted.
        std::optional<std::optional<std::string>> got;
        sendFeedback(http, app, message, email, details, [&](auto result) { got = result; });
        EXPECT_TRUE(testing::waitFor(main, [&] { return got.has_value(); }));
        ::unsetenv("VVX_FEEDBACK_URL");
        // If waitFor gave up, the placeholder text makes the comparison fail visibly.
        return got.value_or("no completion");
    }
};

TEST_F(FeedbackOverTheWire, TheBodyHoldsExactlyWhatWasChosen) {
    EXPECT_EQ(send("Hello", "", false), std::nullopt);
    EXPECT_EQ(send("Hi again", "me@example.org", true), std::nullopt);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/feedback");
    EXPECT_EQ(requests[0].headers.at("Content-Type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(requests[0].body),
              (nlohmann::json{{"app", "Veilvox"}, {"message", "Hello"}, {"email", ""}}));
    // Details add version, build, OS version under the key macOS, and the machine; without them
    // only app, message and email are sent.
    EXPECT_EQ(nlohmann::json::parse(requests[1].body), (nlohmann::json{{"app", "Veilvox"},
                                                                       {"message", "Hi again"},
                                                                       {"email", "me@example.org"},
                                                                       {"version", "0.1.0"},
                                                                       {"build", "7"},
                                                                       {"macOS", "6.1.0"},
                                                                       {"mac", "Test CPU"}}));
    // The preview names Linux although the body's key is macOS.
    EXPECT_EQ(feedbackDetailsPreview(app), "Veilvox 0.1.0 (7) \u00b7 Linux 6.1.0 \u00b7 Test CPU");
}

TEST_F(FeedbackOverTheWire, AnErrorStatusIsAReplyNotATransportFailure) {
    // A 4xx body's error member becomes the shown text; a non-JSON 503 falls to the generic
    // sentence with its status.
    server.script({{400, R"({"error":"Please write a little more."})"}});
    EXPECT_EQ(send("x", "", false), "Please write a little more.");
    server.script({{503, "busy", "text/plain"}});
    EXPECT_EQ(send("x", "", false), "Something went wrong (503). Please try again.");
}

// A socket on 127.0.0.1 that takes connections and answers as told: not at all (a stalled
// server), or with a head and then a body that never ends.
class RawServer {
  public:
    // The zeroed port lets the system pick a free one, which getsockname reads back; with no head
    // no thread runs, so queued connections are never answered.
    explicit RawServer(std::string head = {}) : head_(std::move(head)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the raw server could not listen");
        port_ = ntohs(address.sin_port);
        if (!head_.empty()) thread_ = std::thread([this] { serve(); });
    }
    // Shutting the socket down first wakes a thread blocked in accept, so the join cannot hang;
    // the descriptor is closed only after the thread is done with it.
    ~RawServer() {
        ::shutdown(fd_, SHUT_RDWR); // wakes accept
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/feed"; }

  private:
    // Serves one client: one read of the request, whose content is ignored, then the head and 16
    // KiB blocks of spaces until a send fails because the client hung up; MSG_NOSIGNAL keeps that
    // hang-up from raising SIGPIPE in the test process.
    void serve() {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        char request[4096];
        [[maybe_unused]] const auto got = ::recv(client, request, sizeof request, 0);
        const std::string body(16384, ' ');
        // Until the client hangs up.
        if (::send(client, head_.data(), head_.size(), MSG_NOSIGNAL) > 0)
            while (::send(client, body.data(), body.size(), MSG_NOSIGNAL) > 0) {
            }
        ::close(client);
    }

    std::string head_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A reply is taken only up to its cap, whether it declares its length or not, and a successful
// one only of the type asked for; an error reply stays a reply whatever its type.
TEST(CurlHttpClient, ABodyOverItsCapOrOfAnotherTypeIsRefused) {
    // Capped at 1000 bytes and asking for JSON: a declared 5000-byte body and an endless
    // undeclared one are both refused with the same message, a 200 of another type is refused, the
    // type match ignores case and parameters, and a 404 of any type comes back as a reply.
    testing::LoopbackHttpServer server;
    HttpRequest request;
    request.url = server.url("/feed");
    request.maxBody = 1000;
    request.contentType = "application/json";
    const std::string tooLarge = "the reply is larger than 1000 bytes";

    server.script({{200, std::string(5000, ' ')}});
    EXPECT_EQ(CurlHttpClient::perform(request).transportError, tooLarge) << "declared length";
    {
        RawServer endless("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n");
        HttpRequest streamed = request;
        streamed.url = endless.url();
        EXPECT_EQ(CurlHttpClient::perform(streamed).transportError, tooLarge)
            << "no declared length: checked as it arrives";
    }
    server.script({{200, "{}", "image/png"}});
    EXPECT_EQ(CurlHttpClient::perform(request).transportError,
              "the reply is image/png, not application/json");
    server.script({{200, "{}", "Application/JSON; charset=utf-8"}});
    const auto typed = CurlHttpClient::perform(request);
    EXPECT_FALSE(typed.transportError);
    EXPECT_EQ(typed.body, "{}");
    server.script({{404, "<html>gone</html>", "text/html"}});
    const auto missing = CurlHttpClient::perform(request);
    EXPECT_FALSE(missing.transportError);
    EXPECT_EQ(missing.status, 404);
}

TEST(CurlHttpClient, TheReplyIsReadOffTheMainThreadBeforeTheCompletion) {
    testing::LoopbackHttpServer server;
    server.script({{200, R"({"builds": []})"}});
    platform::ManualExecutor main;
    CurlHttpClient http{main};
    HttpRequest request;
    request.url = server.url("/feed");
    std::thread::id readOn;
    std::string readBody;
    // Records the thread that runs this reader; it must be set and differ from the test thread,
    // which runs main's completions.
    request.read = [&](const HttpResponse& response) {
        readOn = std::this_thread::get_id();
        readBody = response.body;
    };
    std::optional<HttpResponse> got;
    http.send(request, [&](HttpResponse response) { got = response; });
    ASSERT_TRUE(testing::waitFor(main, [&] { return got.has_value(); }));
    EXPECT_NE(readOn, std::thread::id{});
    EXPECT_NE(readOn, std::this_thread::get_id());
    EXPECT_EQ(readBody, R"({"builds": []})");
}

// Quitting does not wait for a server that never answers: what is in flight is cancelled.
TEST(CurlHttpClient, DestroyingTheClientCancelsRequestsInFlight) {
    RawServer stalled; // takes the connection, never answers
    platform::ManualExecutor main;
    auto http = std::make_unique<CurlHttpClient>(main);
    HttpRequest request;
    request.url = stalled.url();
    // The two-minute timeout is far beyond the 10 s the test allows, so finishing in time shows
    // the request was cancelled rather than timed out.
    request.timeout = std::chrono::minutes(2);
    bool completed = false;
    http->send(request, [&](HttpResponse) { completed = true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // well under way
    std::atomic<bool> gone{false};
    // Destroyed on another thread so the test can stop waiting if destruction blocks.
    std::thread quitting([&] {
        http.reset();
        gone = true;
    });
    EXPECT_TRUE(testing::waitFor([&] { return gone.load(); }, std::chrono::seconds(10)))
        << "still waiting for the request's time-out";
    quitting.join();
    // Anything queued for main is run, and the completion must not be among it.
    main.runPending();
    EXPECT_FALSE(completed) << "nobody is left to hear the answer";
}

TEST(CurlHttpClient, NoServerIsATransportError) {
    HttpRequest request;
    request.url = "http://127.0.0.1:9/nothing";
    // Five seconds bounds the wait; with no server the result is a transport error and status 0.
    request.timeout = std::chrono::seconds(5);
    const auto response = CurlHttpClient::perform(request);
    EXPECT_TRUE(response.transportError);
    EXPECT_EQ(response.status, 0);
}

} // namespace
} // namespace vvx::setup

namespace vvx::setup {
namespace {

// Terms and statistics requests as the service receives them.
TEST_F(FeedbackOverTheWire, TermsAndStatisticsRequestsReachTheService) {
    platform::MemorySettingsStore settings;
    // Replies are served in order: the terms document, then the stats reply.
    server.script(
        {{200, R"({"product":"Veilvox","title":"T","version":7,"effective":"","body":["b"]})"},
         {200, "{}"}});
    ::setenv("VVX_TERMS_URL", server.url("/terms.json").c_str(), 1);
    Terms terms({http, main, main, settings, "/nonexistent/terms.json", "/nonexistent", app});
    bool refreshed = false;
    terms.refresh(0, [&] { refreshed = true; });
    EXPECT_TRUE(testing::waitFor(main, [&] { return refreshed; }));
    ::unsetenv("VVX_TERMS_URL");
    EXPECT_EQ(terms.current().version, 7);

    settings.set("stats.enabled", true);
    std::int64_t wall = 1797163200;
    // Install time equals the wall clock's start, the id never changes and the consent alert
    // always answers no; sharing is already on through the setting.
    UsageStats stats({http, main, main, [&] { return wall; }, settings, app,
                      [] { return std::int64_t{1797163200}; }, [] { return std::string("id"); },
                      [](const Alert&) { return false; }});
    stats.countSession();
    wall += 86400;
    ::setenv("VVX_STATS_URL", server.url("/api/stats").c_str(), 1);
    // One day has passed since the counted session, so sendIfDue sends that finished day.
    stats.sendIfDue();
    EXPECT_TRUE(testing::waitFor(main, [&] { return !stats.sending(); }));
    ::unsetenv("VVX_STATS_URL");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/terms.json");
    EXPECT_EQ(requests[0].headers.at("Accept"), "application/json");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/api/stats");
    EXPECT_EQ(requests[1].headers.at("Content-Type"), "application/json");
    const auto body = nlohmann::json::parse(requests[1].body);
    ASSERT_EQ(body["days"].size(), 1u);
    EXPECT_EQ(body["days"][0]["day"], "2026-12-13");
    EXPECT_EQ(body["days"][0]["sessions"], 1);
    // After the 200 the pending key is either gone or holds nothing longer than an empty JSON
    // array's two bytes.
    EXPECT_FALSE(settings.dataValue("stats.pending").has_value() &&
                 settings.dataValue("stats.pending")->size() > 2)
        << "a 200 removes the sent day";
}

} // namespace
} // namespace vvx::setup

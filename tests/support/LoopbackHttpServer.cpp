/*
 * Serves HTTP on a free loopback port from a background thread. Every GET or POST of any path goes
 * to one handler, which records the request and picks the reply by its position under a mutex
 * shared with script and requests. The constructor returns only once the server is listening, and
 * the destructor stops it and joins the thread.
 */
#include "tests/support/LoopbackHttpServer.h"

#include <httplib.h>

#include <stdexcept>
#include <thread>

namespace vvx::testing {

struct LoopbackHttpServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::vector<Request> requests;
    // Never empty: one default 200 reply, so the index below always has an element.
    std::vector<Reply> replies{Reply{}};
};

LoopbackHttpServer::LoopbackHttpServer() : impl_(std::make_unique<Impl>()) {
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        Reply reply;
        {
            std::lock_guard lock(impl_->mutex);
            Request seen{request.method, request.path, {}, request.body};
            // Headers repeated under one name keep only the last value.
            for (const auto& [name, value] : request.headers)
                seen.headers[name] = value;
            const std::size_t index = impl_->requests.size();
            impl_->requests.push_back(std::move(seen));
            // Clamped to the last reply: with two scripted replies, the third and later requests
            // get the second.
            reply = impl_->replies[std::min(index, impl_->replies.size() - 1)];
        }
        // Slept outside the lock so a delayed reply does not hold up other requests or requests().
        std::this_thread::sleep_for(reply.delay);
        response.status = reply.status;
        response.set_content(reply.body, reply.contentType);
    };
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", handler);
    // Binds before listening, so url() knows the port as soon as the constructor returns.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("the loopback HTTP server could not bind");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // Waits so that a request made right after construction is not refused.
    while (!impl_->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackHttpServer::~LoopbackHttpServer() {
    impl_->server.stop();
    impl_->thread.join();
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + path;
}

void LoopbackHttpServer::script(std::vector<Reply> replies) {
    std::lock_guard lock(impl_->mutex);
    // An empty script falls back to a single default reply, keeping the replies list non-empty.
    impl_->replies = replies.empty() ? std::vector<Reply>{Reply{}} : std::move(replies);
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

} // namespace vvx::testing

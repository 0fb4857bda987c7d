#include "app/setup/CurlHttpClient.h"

#include <curl/curl.h>

#include <memory>

namespace vvx::setup {
namespace {

// libcurl's global set-up is not thread-safe: done once, before any request thread exists.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

} // namespace

CurlHttpClient::CurlHttpClient(platform::Executor& main) : main_(main) {
    static CurlGlobal global;
}

CurlHttpClient::~CurlHttpClient() {
    std::vector<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers)
        worker.thread.join();
}

void CurlHttpClient::joinFinishedLocked() {
    std::erase_if(workers_, [](Worker& worker) {
        if (!worker.done->load(std::memory_order_acquire)) return false;
        worker.thread.join();
        return true;
    });
}

void CurlHttpClient::send(HttpRequest request, Completion completion) {
    std::lock_guard lock(mutex_);
    joinFinishedLocked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread(
        [this, done, request = std::move(request), completion = std::move(completion)] {
            auto response = perform(request);
            main_.post([completion, response = std::move(response)] { completion(response); });
            done->store(true, std::memory_order_release);
        });
    workers_.push_back({std::move(thread), std::move(done)});
}

HttpResponse CurlHttpClient::perform(const HttpRequest& request) {
    HttpResponse response;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        response.transportError = "the HTTP library could not start";
        return response;
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers,
                                                                           curl_slist_free_all);
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
    if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }
    const CURLcode result = curl_easy_perform(c);
    if (result != CURLE_OK) {
        response.transportError = error[0] != '\0' ? error : curl_easy_strerror(result);
        response.body.clear();
        return response;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
}

} // namespace vvx::setup

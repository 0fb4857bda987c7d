/*
 * Runs HTTP requests through libcurl, one thread each, with a capped body size and cancellation,
 * and posts each finished response to the main executor. send records each thread with a done
 * flag, and every later send joins the threads that have finished. The destructor sets the shared
 * cancel flag, which the progress callback turns into an abort, and then joins the rest. perform
 * does the blocking transfer and turns each failure into a transport error text with an empty
 * body.
 */
#include "app/setup/CurlHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

namespace vvx::setup {
namespace {

// libcurl's global set-up is not thread-safe: done once, before any request thread exists.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// Where appendBody writes: text is the response's body, max is the request's cap, and tooLarge
// tells perform that the cap ended the transfer rather than the network.
struct Body {
    std::string& text;
    std::size_t max;
    bool tooLarge = false;
};

// Stops the transfer (by taking less than offered) as soon as the body would pass its cap.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* target) {
    auto& body = *static_cast<Body*>(target);
    // With max 100 and 90 bytes held, a 20-byte chunk returns 0; libcurl treats a short count as a
    // write error and ends the transfer.
    if (body.text.size() + size * count > body.max) {
        body.tooLarge = true;
        return 0;
    }
    body.text.append(data, size * count);
    return size * count;
}

// libcurl calls this at least about once a second, even while a server sends nothing.
int checkCancelled(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK; with a null flag the
    // transfer never cancels.
    return cancel && static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

// "application/json" from "Application/JSON; charset=utf-8".
std::string mediaType(const char* header) {
    std::string type = header ? header : "";
    // find gives npos when there is no ';', and min turns that into the string's end so nothing is
    // erased; a null header gives an empty type.
    type.erase(std::min(type.find(';'), type.size()));
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    for (char& c : type)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

} // namespace

CurlHttpClient::CurlHttpClient(platform::Executor& main) : main_(main) {
    // A function-local static: C++ initialises it once, on the first construction, before this
    // client starts any thread.
    static CurlGlobal global;
}

CurlHttpClient::~CurlHttpClient() {
    // Set before joining, so running transfers abort at their next progress call and skip posting
    // to main; the workers are taken out under the lock and joined outside it.
    cancelled_.store(true);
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
        // Acquire pairs with the thread's release store, so a thread seen as done has nothing left
        // but to return, and join waits only briefly.
        if (!worker.done->load(std::memory_order_acquire)) return false;
        worker.thread.join();
        return true;
    });
}

void CurlHttpClient::send(HttpRequest request, Completion completion) {
    std::lock_guard lock(mutex_);
    joinFinishedLocked();
    // Shared, so the flag lives as long as both the thread that sets it last and the Worker entry
    // that joinFinishedLocked reads.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread(
        [this, done, request = std::move(request), completion = std::move(completion)] {
            auto response = perform(request, &cancelled_);
            // A cancelled client may be mid-destruction, so nothing is read or posted; only the
            // done flag is set.
            if (cancelled_.load()) {
                done->store(true, std::memory_order_release);
                return;
            }
            // read runs here on the request thread, before the post; completion runs later on the
            // main executor with its own copy of the response.
            if (request.read) request.read(response);
            main_.post([completion, response = std::move(response)] { completion(response); });
            done->store(true, std::memory_order_release);
        });
    workers_.push_back({std::move(thread), std::move(done)});
}

HttpResponse CurlHttpClient::perform(const HttpRequest& request, const std::atomic<bool>* cancel) {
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
    // With NOSIGNAL, libcurl uses no signals, which transfers running on several threads need.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    Body body{response.body, request.maxBody};
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    // A declared length over the cap is refused before any of the body arrives.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBody));
    // Progress reporting has to be on, or the transfer-info callback that checks cancel is never
    // called.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, checkCancelled);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, cancel);
    if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl does not copy POSTFIELDS; request.body outlives the transfer, and the explicit
        // size also allows an empty body.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }
    const CURLcode result = curl_easy_perform(c);
    if (result != CURLE_OK) {
        // The size message wins whether the write callback or the declared length stopped it, so
        // an oversized reply never reads as a plain write error.
        if (body.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
            response.transportError =
                "the reply is larger than " + std::to_string(request.maxBody) + " bytes";
        else if (result == CURLE_ABORTED_BY_CALLBACK)
            response.transportError = "cancelled";
        else
            response.transportError = error[0] != '\0' ? error : curl_easy_strerror(result);
        // A partial body is dropped, so a failed request never carries half a reply.
        response.body.clear();
        return response;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    // Only successful replies must carry the expected type: wanting "application/json", a 200
    // reply typed "text/html" turns into status 0, an error text and no body.
    if (!request.contentType.empty() && status >= 200 && status < 300) {
        const char* declared = nullptr;
        curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &declared);
        if (const std::string type = mediaType(declared); type != request.contentType) {
            response.transportError = "the reply is " + (type.empty() ? "untyped" : type) +
                                      ", not " + request.contentType;
            response.status = 0;
            response.body.clear();
        }
    }
    return response;
}

} // namespace vvx::setup

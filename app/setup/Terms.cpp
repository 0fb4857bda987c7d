#include "app/setup/Terms.h"

#include "app/setup/ServiceUrls.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

namespace vvx::setup {
namespace {

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The document's fields, all required; none when any is missing or of another type.
std::optional<Terms::Document> documentFrom(const nlohmann::json& json) {
    try {
        Terms::Document d;
        d.product = json.at("product").get<std::string>();
        d.title = json.at("title").get<std::string>();
        d.version = json.at("version").get<std::int64_t>();
        d.effective = json.at("effective").get<std::string>();
        d.body = json.at("body").get<std::vector<std::string>>();
        return d;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string utcNowIso8601() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace

std::optional<Terms::Document> Terms::decodeDocument(const std::string& json) {
    const auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    auto document = documentFrom(parsed);
    if (!document || document->version < 1 || document->body.empty()) return std::nullopt;
    return document;
}

nlohmann::json Terms::encodeDocument(const Document& d) {
    return {{"product", d.product},
            {"title", d.title},
            {"version", d.version},
            {"effective", d.effective},
            {"body", d.body}};
}

std::string Terms::digest(const Document& d) {
    std::string text = d.title + "\n" + std::to_string(d.version) + "\n" + d.effective;
    for (const auto& line : d.body)
        text += "\n" + line;
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), hash, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[hash[i] >> 4];
        out += hex[hash[i] & 15];
    }
    return out;
}

Terms::Document Terms::builtInDocument() {
    return {
        "Veilvox", "Veilvox Terms of Use", 1, "", {"The Terms of Use are at " + pageURL() + "."}};
}

std::string Terms::pageURL() {
    return serviceUrl("/terms");
}
std::string Terms::privacyURL() {
    return serviceUrl("/privacy");
}
std::string Terms::documentURL() {
    return endpoint("VVX_TERMS_URL", "/terms.json");
}

std::filesystem::path Terms::defaultAcceptanceFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/') return std::filesystem::path(data) / "veilvox";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / ".local/share/veilvox";
}

Terms::Terms(Environment environment) : env_(std::move(environment)) {
    if (const auto text = readFile(env_.resourceFile)) resourceDocument_ = decodeDocument(*text);
    // A record damaged on disk (version 0, no body) must never become the terms in force.
    std::optional<Document> accepted;
    if (const auto text = readFile(acceptanceFile())) {
        const auto record = nlohmann::json::parse(*text, nullptr, false);
        if (record.is_object() && record.contains("terms"))
            if (auto document = decodeDocument(record["terms"].dump())) accepted = document;
    }
    if (resourceDocument_ && (!accepted || resourceDocument_->version >= accepted->version))
        current_ = *resourceDocument_;
    else if (accepted)
        current_ = *accepted;
    else
        current_ = builtInDocument();
}

std::filesystem::path Terms::acceptanceFile() const {
    return env_.acceptanceFolder / "accepted-terms.json";
}

void Terms::refresh(double maxAgeSeconds, std::function<void()> completion) {
    const double age =
        fetchedAt_ ? static_cast<double>(env_.clock.nowNanos() - *fetchedAt_) / 1e9 : 0;
    if (online_ && fetchedAt_ && age < maxAgeSeconds) {
        if (completion) env_.main.post(std::move(completion));
        return;
    }
    if (completion) waiting_.push_back(std::move(completion));
    if (fetching_) return;
    fetching_ = true;
    HttpRequest request;
    request.url = documentURL();
    request.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}};
    request.timeout = std::chrono::seconds(8);
    // The terms' text, with room to grow many times over.
    request.maxBody = 1024 * 1024;
    request.contentType = "application/json";
    auto fetched = std::make_shared<std::optional<Document>>();
    request.read = [fetched](const HttpResponse& response) {
        if (!response.transportError && response.status == 200)
            *fetched = decodeDocument(response.body);
    };
    env_.http.send(std::move(request), [this, fetched](HttpResponse response) {
        std::optional<Document> document = std::move(*fetched);
        if (!document) {
            const std::string reason = response.transportError
                                           ? *response.transportError
                                           : "HTTP " + std::to_string(response.status);
            platform::logLine("Veilvox: terms from the site failed (" + reason +
                              "), using the copy on disk");
        }
        applyFetch(std::move(document));
    });
}

void Terms::applyFetch(std::optional<Document> document) {
    if (document) {
        if (!resourceDocument_ || document->version >= resourceDocument_->version)
            current_ = *document;
        online_ = true;
        fetchedAt_ = env_.clock.nowNanos();
    } else {
        online_ = false;
    }
    loaded_ = true;
    fetching_ = false;
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& completion : waiting)
        completion();
}

bool Terms::accept(std::int64_t version) {
    if (version != current_.version) return false;
    env_.settings.set("termsAcceptedVersion", version);
    const nlohmann::json record = {
        {"terms", encodeDocument(current_)},
        {"acceptedAt", utcNowIso8601()},
        {"sha256", digest(current_)},
        {"appVersion", env_.app.version.empty() ? "\u2013" : env_.app.version},
        {"appBuild", env_.app.build.empty() ? "\u2013" : env_.app.build}};
    try {
        platform::writeFileAtomically(acceptanceFile(), record.dump(2) + "\n");
    } catch (const std::exception& error) {
        platform::logLine(std::string("Veilvox: saving the accepted terms failed: ") +
                          error.what());
    }
    return true;
}

nlohmann::json Terms::pageDictionary() const {
    return {
        {"version", current_.version}, {"title", current_.title}, {"effective", current_.effective},
        {"body", current_.body},       {"online", online_},       {"url", pageURL()}};
}

} // namespace vvx::setup

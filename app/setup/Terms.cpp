/*
 * Chooses, refreshes and records the terms of use. The constructor picks the document in force
 * from the bundled file and the saved acceptance record, falling back to a built-in pointer to the
 * terms page. refresh runs at most one fetch at a time, and applyFetch adopts the fetched document
 * unless the bundled copy is newer, then answers every queued caller. accept writes the record
 * atomically before storing the accepted version in the settings, and pageDictionary hands the
 * current document to the set-up page.
 */
#include "app/setup/Terms.h"

#include "app/setup/ServiceUrls.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/RegularFile.h"
#include "platform/UserFolders.h"

#include <openssl/evp.h>

#include <chrono>
#include <ctime>
#include <memory>

namespace vvx::setup {
namespace {

// The terms' text with room to grow many times over.
constexpr std::size_t kMaxDocument = 1024 * 1024;

// Versions travel through the set-up page's script, whose numbers are doubles: beyond 2^53 - 1
// two versions read as one there, and the page's acceptance could never match.
constexpr std::uint64_t kMaxVersion = (std::uint64_t{1} << 53) - 1;

// Only a failed read is logged; every outcome other than read gives none.
std::optional<std::string> readFile(const std::filesystem::path& path, const char* what) {
    const auto file = platform::readRegularFile(path, kMaxDocument);
    if (file.outcome == platform::FileRead::Outcome::failed)
        platform::logLine(std::string("Veilvox: ") + what + " " + path.string() +
                          " can't be read (" + file.reason + "); leaving it as it is");
    if (file.outcome != platform::FileRead::Outcome::read) return std::nullopt;
    return file.text;
}

// A version as both sides hold it exactly: a whole number from 1 to 2^53 - 1. Anything else
// (a fraction, 1e300, a string) makes the document malformed; a float is never cast.
std::optional<std::int64_t> versionFrom(const nlohmann::json& value) {
    // Parsed text holds positive integers as unsigned, so they meet the 2^53 - 1 limit here. A
    // signed value passes only when it is non-negative, and zero is rejected later by
    // decodeDocument.
    if (value.is_number_unsigned()) {
        const auto version = value.get<std::uint64_t>();
        if (version <= kMaxVersion) return static_cast<std::int64_t>(version);
    } else if (value.is_number_integer()) {
        const auto version = value.get<std::int64_t>();
        if (version >= 0) return version;
    }
    return std::nullopt;
}

// The document's fields, all required; none when any is missing or of another type.
std::optional<Terms::Document> documentFrom(const nlohmann::json& json) {
    // at() and get() throw on a missing key or a wrong type, and the catch turns every such case
    // into none.
    try {
        Terms::Document d;
        d.product = json.at("product").get<std::string>();
        d.title = json.at("title").get<std::string>();
        const auto version = versionFrom(json.at("version"));
        if (!version) return std::nullopt;
        d.version = *version;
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
    // Parsing with exceptions off makes malformed text yield a discarded value instead of
    // throwing.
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
    // For example, title "T", version 2, effective "" and body {"a"} hash the text "T\n2\n\na".
    // The product is not part of the digest, so changing only the product leaves the digest the
    // same.
    std::string text = d.title + "\n" + std::to_string(d.version) + "\n" + d.effective;
    for (const auto& line : d.body)
        text += "\n" + line;
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), hash, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // Each byte becomes two lowercase hex digits, high nibble first, so SHA-256's 32 bytes give 64
    // characters.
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
    return platform::dataHome() / "veilvox";
}

Terms::Terms(Environment environment) : env_(std::move(environment)) {
    if (const auto text = readFile(env_.resourceFile, "the bundled terms"))
        resourceDocument_ = decodeDocument(*text);
    // A record damaged on disk (version 0, no body) must never become the terms in force.
    std::optional<Document> accepted;
    if (const auto text = readFile(acceptanceFile(), "the record of accepted terms")) {
        const auto record = nlohmann::json::parse(*text, nullptr, false);
        if (record.is_object() && record.contains("terms"))
            if (auto document = decodeDocument(record["terms"].dump())) accepted = document;
    }
    // The bundled copy wins ties and newer versions. Bundled 3 against accepted 2 gives the
    // bundled text, and bundled 2 against accepted 3 gives the accepted one. With neither
    // readable, the built-in document is used.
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
    // Without a past fetch the age is 0. The cache check also needs fetchedAt_ and online_, so a
    // first call, or one after a failed fetch, always fetches.
    const double age =
        fetchedAt_ ? static_cast<double>(env_.clock.nowNanos() - *fetchedAt_) / 1e9 : 0;
    if (online_ && fetchedAt_ && age < maxAgeSeconds) {
        if (completion) env_.main.post(std::move(completion));
        return;
    }
    // A caller arriving while a fetch is in flight is queued and answered by that same fetch
    // instead of starting a second one.
    if (completion) waiting_.push_back(std::move(completion));
    if (fetching_) return;
    fetching_ = true;
    HttpRequest request;
    request.url = documentURL();
    request.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}};
    request.timeout = std::chrono::seconds(8);
    // The terms' text, with room to grow many times over.
    request.maxBody = kMaxDocument;
    request.contentType = "application/json";
    auto fetched = std::make_shared<std::optional<Document>>();
    // The body is decoded only for a 200 with no transport error; otherwise fetched stays empty
    // and the completion logs why.
    request.read = [fetched](const HttpResponse& response) {
        if (!response.transportError && response.status == 200)
            *fetched = decodeDocument(response.body);
    };
    env_.http.send(std::move(request), [this, fetched](HttpResponse response) {
        std::optional<Document> document = std::move(*fetched);
        if (!document) {
            // The reason is the transport error when there is one. Otherwise it is "not a terms
            // document" for a 200 whose body did not decode, or the status, such as "HTTP 404".
            const std::string reason = response.transportError ? *response.transportError
                                       : response.status == 200
                                           ? "not a terms document"
                                           : "HTTP " + std::to_string(response.status);
            platform::logLine("Veilvox: terms from the site failed (" + reason +
                              "), using the copy on disk");
        }
        applyFetch(std::move(document));
    });
}

void Terms::applyFetch(std::optional<Document> document) {
    if (document) {
        // A fetched document replaces the current one only when its version is at least the
        // bundled copy's. A failed fetch keeps current_ and clears online_, so the next refresh
        // tries again.
        if (!resourceDocument_ || document->version >= resourceDocument_->version)
            current_ = *document;
        online_ = true;
        fetchedAt_ = env_.clock.nowNanos();
    } else {
        online_ = false;
    }
    loaded_ = true;
    fetching_ = false;
    // The queue is moved out before running, so a completion that calls refresh adds to a fresh
    // list rather than to the one being run.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& completion : waiting)
        completion();
}

bool Terms::accept(std::int64_t version) {
    saveFailure_.reset();
    // A version other than current's, such as one the page showed before a refresh replaced
    // current_, returns false and leaves saveFailure empty.
    if (version != current_.version) return false;
    const nlohmann::json record = {
        {"terms", encodeDocument(current_)},
        {"acceptedAt", utcNowIso8601()},
        {"sha256", digest(current_)},
        {"appVersion", env_.app.version.empty() ? "\u2013" : env_.app.version},
        {"appBuild", env_.app.build.empty() ? "\u2013" : env_.app.build}};
    // Terms count as accepted only with their record saved: the record is what shows later
    // which text the user agreed to. A link is written through only into the user's own folders.
    std::error_code linkError;
    // symlink_status inspects the link itself. If it fails, it reports a type that is not a link,
    // so the check falls through to the write.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(acceptanceFile(), linkError)) &&
        !platform::leadsInsideUserFolders(acceptanceFile())) {
        platform::logLine("Veilvox: not saving the accepted terms: " + acceptanceFile().string() +
                          " is a link that leads outside your home folder");
        saveFailure_ = acceptanceFile().string() + " is a link that leads outside your home folder";
        return false;
    }
    try {
        platform::writeFileAtomically(acceptanceFile(), record.dump(2) + "\n");
    } catch (const std::filesystem::filesystem_error& error) {
        platform::logLine(std::string("Veilvox: saving the accepted terms failed: ") +
                          error.what());
        saveFailure_ =
            acceptanceFile().string() + " couldn’t be written (" + error.code().message() + ")";
        return false;
    }
    // The setting is stored only after the record is written, so a failed save in this call never
    // records the version.
    env_.settings.set("termsAcceptedVersion", version);
    return true;
}

nlohmann::json Terms::pageDictionary() const {
    // online reports whether the last fetch succeeded, not whether the current text came from it.
    return {
        {"version", current_.version}, {"title", current_.title}, {"effective", current_.effective},
        {"body", current_.body},       {"online", online_},       {"url", pageURL()}};
}

} // namespace vvx::setup

#pragma once
// The terms of use in force: chosen at start from the bundled copy and the last accepted one,
// kept fresh from the maker's web site, and accepted by the user (a setting and a record on
// disk holding the accepted text, its digest and the application's version).

#include "app/setup/AppInfo.h"
#include "app/setup/HttpClient.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/settings/SettingsStore.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vvx::setup {

class Terms {
  public:
    struct Document {
        std::string product;
        std::string title;
        std::int64_t version = 0;
        std::string effective;
        std::vector<std::string> body;
        bool operator==(const Document&) const = default;
    };

    struct Environment {
        HttpClient& http;
        platform::Executor& main;
        const platform::Clock& clock;
        platform::SettingsStore& settings;
        std::filesystem::path resourceFile;     // the bundled "terms.json"
        std::filesystem::path acceptanceFolder; // $XDG_DATA_HOME/veilvox
        AppInfo app;
    };

    // None for data that is not a document, or one with no body or a version that is not a
    // whole number from 1 to 2^53 - 1.
    static std::optional<Document> decodeDocument(const std::string& json);
    static nlohmann::json encodeDocument(const Document& document);
    // SHA-256 of title, version, effective date and body lines joined by line feeds; lower hex.
    static std::string digest(const Document& document);
    static Document builtInDocument();
    static std::string pageURL();
    static std::string privacyURL();
    // $VVX_TERMS_URL when it points at this machine, else the site's "/terms.json".
    static std::string documentURL();
    // $XDG_DATA_HOME/veilvox, or ~/.local/share/veilvox.
    static std::filesystem::path defaultAcceptanceFolder();

    explicit Terms(Environment environment);

    const Document& current() const { return current_; }
    bool loaded() const { return loaded_; }
    bool online() const { return online_; }

    // Makes sure `current` is at most maxAgeSeconds old; the completion runs on the main
    // executor once the answer is known. Main thread only, like every member.
    void refresh(double maxAgeSeconds, std::function<void()> completion = {});
    // Records acceptance of `current` when the version is its version and its record could be
    // saved; answers whether it was.
    bool accept(std::int64_t version);
    // Why the last acceptance's record couldn't be saved, in words; none after any other outcome.
    const std::optional<std::string>& saveFailure() const { return saveFailure_; }
    // "version", "title", "effective", "body", "online" and "url", for the set-up page.
    nlohmann::json pageDictionary() const;

    std::filesystem::path acceptanceFile() const;

  private:
    void applyFetch(std::optional<Document> document);

    Environment env_;
    std::optional<Document> resourceDocument_;
    Document current_;
    bool loaded_ = false;
    bool online_ = false;
    std::vector<std::function<void()>> waiting_;
    bool fetching_ = false;
    std::optional<std::int64_t> fetchedAt_;
    std::optional<std::string> saveFailure_;
};

} // namespace vvx::setup

#include "app/setup/Terms.h"

#include "platform/Log.h"
#include "platform/ManualExecutor.h"
#include "tests/app/setup/FakeHttpClient.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

namespace vvx::setup {
namespace {

Terms::Document doc(std::int64_t version, std::string title = "T") {
    return {"Veilvox", std::move(title), version, "today", {"First.", "Second."}};
}

std::string text(const Terms::Document& d) {
    return Terms::encodeDocument(d).dump();
}

class TermsTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    platform::ManualExecutor main;
    FakeHttpClient http{main};
    platform::MemorySettingsStore settings;

    void write(const std::filesystem::path& path, const std::string& content) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << content;
    }
    void writeResource(const Terms::Document& d) { write(dir / "terms.json", text(d)); }
    void writeRecord(const std::string& termsJson) {
        write(dir / "data/accepted-terms.json", "{\"terms\": " + termsJson + "}");
    }
    std::unique_ptr<Terms> make() {
        return std::make_unique<Terms>(Terms::Environment{http, main, main, settings,
                                                          dir / "terms.json", dir / "data",
                                                          AppInfo{"0.1.0", "1", "", ""}});
    }
};

TEST_F(TermsTest, TheDocumentInForceAtStart) {
    struct Case {
        const char* name;
        std::optional<Terms::Document> resource;
        std::optional<std::string> record;
        std::int64_t expectedVersion;
        std::string expectedTitle;
    } cases[] = {
        {"recorded 4 beats bundled 3", doc(3, "R"), text(doc(4, "A")), 4, "A"},
        {"equal versions: the bundled copy", doc(3, "R"), text(doc(3, "A")), 3, "R"},
        {"nothing: built in", std::nullopt, std::nullopt, 1, "Veilvox Terms of Use"},
        {"a damaged record (version 0) is never used", std::nullopt, text(doc(0, "A")), 1,
         "Veilvox Terms of Use"},
        {"a damaged record (no body) is never used", doc(2, "R"),
         R"({"product":"Veilvox","title":"A","version":9,"effective":"","body":[]})", 2, "R"},
        {"an unreadable record is left out", doc(2, "R"), "{not json", 2, "R"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        if (c.resource) writeResource(*c.resource);
        if (c.record) writeRecord(*c.record);
        const auto terms = make();
        EXPECT_EQ(terms->current().version, c.expectedVersion);
        EXPECT_EQ(terms->current().title, c.expectedTitle);
    }
    EXPECT_EQ(Terms::builtInDocument().body,
              std::vector<std::string>{"The Terms of Use are at https://veilvox.app/terms."});
}

TEST_F(TermsTest, RefreshesCoalesceAndRespectTheirAge) {
    writeResource(doc(3));
    auto terms = make();
    std::vector<int> order;
    terms->refresh(0, [&] { order.push_back(1); });
    terms->refresh(0, [&] { order.push_back(2); });
    ASSERT_EQ(http.sent.size(), 1u) << "one fetch serves both";
    EXPECT_EQ(http.sent[0].url, "https://veilvox.app/terms.json");
    EXPECT_EQ(http.sent[0].timeout, std::chrono::seconds(8));
    http.answer(FakeHttpClient::status(200, text(doc(2, "site"))));
    main.runPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(terms->online());
    EXPECT_TRUE(terms->loaded());
    EXPECT_EQ(terms->current().version, 3) << "the bundled 3 outranks the site's 2";

    main.advance(100'000'000'000);
    terms->refresh(600, [&] { order.push_back(3); });
    EXPECT_EQ(http.sent.size(), 1u) << "fresh enough";
    main.runPending();
    EXPECT_EQ(order.back(), 3);

    terms->refresh(0);
    platform::LogCapture log;
    http.answer(FakeHttpClient::status(200, text(doc(0))));
    main.runPending();
    EXPECT_FALSE(terms->online());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "Veilvox: terms from the site failed (HTTP 200), using the copy on disk"});
    terms->refresh(600);
    EXPECT_EQ(http.sent.size(), 3u) << "after a failure any refresh fetches";
    http.answer(FakeHttpClient::status(200, text(doc(5, "new"))));
    main.runPending();
    EXPECT_EQ(terms->current().title, "new");
}

TEST_F(TermsTest, AcceptanceWritesTheSettingAndTheRecord) {
    writeResource(doc(3));
    auto terms = make();
    EXPECT_FALSE(terms->accept(2));
    EXPECT_FALSE(settings.contains("termsAcceptedVersion"));
    EXPECT_TRUE(terms->accept(3));
    EXPECT_EQ(settings.intValue("termsAcceptedVersion"), 3);
    std::ifstream in(dir / "data/accepted-terms.json");
    const auto record = nlohmann::json::parse(in);
    EXPECT_EQ(record["terms"], Terms::encodeDocument(doc(3)));
    EXPECT_EQ(record["sha256"], Terms::digest(doc(3)));
    EXPECT_EQ(record["appVersion"], "0.1.0");
    // "yyyy-MM-ddTHH:mm:ssZ": digits everywhere but the separators.
    const std::string at = record["acceptedAt"].get<std::string>();
    const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
    ASSERT_EQ(at.size(), shape.size()) << at;
    for (std::size_t i = 0; i < at.size(); ++i)
        EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(at[i])) != 0
                                    : at[i] == shape[i])
            << at;
    EXPECT_EQ(make()->current(), doc(3)) << "the record is read back";
}

TEST_F(TermsTest, AnUnwritableFolderStillAcceptsAndLogsOnce) {
    write(dir / "data", "a file, not a folder");
    auto terms = make();
    platform::LogCapture log;
    EXPECT_TRUE(terms->accept(1));
    EXPECT_EQ(settings.intValue("termsAcceptedVersion"), 1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("Veilvox: saving the accepted terms failed: ", 0), 0u);
}

TEST(TermsDigest, HashesTitleVersionDateAndBodyLines) {
    // printf 'T\n2\n\nA\nB' | sha256sum
    const Terms::Document d{"Veilvox", "T", 2, "", {"A", "B"}};
    EXPECT_EQ(Terms::digest(d), "cbe13ce2212ff119f467afa9985becfababfe2e689d00019bb9c4adf46e16b1a");
}

TEST(TermsDecode, InvalidDocumentsAreNone) {
    EXPECT_FALSE(
        Terms::decodeDocument(R"({"product":"x","title":"t","version":1,"effective":""})"));
    EXPECT_FALSE(Terms::decodeDocument(
        R"({"product":"x","title":"t","version":"1","effective":"","body":["a"]})"));
    EXPECT_TRUE(Terms::decodeDocument(
        R"({"product":"x","title":"t","version":1,"effective":"","body":["a"]})"));
}

} // namespace
} // namespace vvx::setup

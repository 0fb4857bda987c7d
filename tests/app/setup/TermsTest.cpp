/*
 * Checks how Terms chooses the document in force from a bundled resource file, an acceptance
 * record in the data folder, a fetched copy and a built-in fallback, keeping the highest valid
 * version. The fixture wires a temporary folder, one ManualExecutor passed as both executors, a
 * fake HTTP client whose replies are handled only when main runs, and in-memory settings. make()
 * builds a new Terms each time, so every test can change the files first and see them read again.
 * Accepting writes a setting and a record, which a later Terms reads back.
 */
#include "app/setup/Terms.h"

#include "platform/Log.h"
#include "platform/ManualExecutor.h"
#include "tests/app/setup/FakeHttpClient.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sys/stat.h>

namespace vvx::setup {
namespace {

// The body is fixed at two lines, so cases differ only in version and title, and a non-empty body
// keeps the document valid.
Terms::Document doc(std::int64_t version, std::string title = "T") {
    return {"Veilvox", std::move(title), version, "today", {"First.", "Second."}};
}

// The same encoded text serves as the resource file, the record and the HTTP reply body.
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
    // The document goes under "terms", the same place accept stores it.
    void writeRecord(const std::string& termsJson) {
        write(dir / "data/accepted-terms.json", "{\"terms\": " + termsJson + "}");
    }
    // main is passed for both executors, so one runPending handles fetch replies and callbacks
    // alike. The "0.1.0" given here is the appVersion written into the record.
    std::unique_ptr<Terms> make() {
        return std::make_unique<Terms>(Terms::Environment{http, main, main, settings,
                                                          dir / "terms.json", dir / "data",
                                                          AppInfo{"0.1.0", "1", "", ""}});
    }
};

// A recorded version only wins when it is higher; on a tie the bundled copy wins. With neither
// file, the built-in document at version 1 is used. Records with version 0, an empty body or text
// that won't parse are ignored, and the next source takes over.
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
        // The folder is wiped for every case so that an earlier case's files can't change the
        // result.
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
    // Both refreshes are made before any reply, so they share one request, and their callbacks run
    // in the order they were made once main handles the reply.
    terms->refresh(0, [&] { order.push_back(1); });
    terms->refresh(0, [&] { order.push_back(2); });
    ASSERT_EQ(http.sent.size(), 1u) << "one fetch serves both";
    EXPECT_EQ(http.sent[0].url, "https://veilvox.app/terms.json");
    EXPECT_EQ(http.sent[0].timeout, std::chrono::seconds(8));
    // Version 2 from the site makes Terms online and loaded, but the bundled version 3 stays
    // current.
    http.answer(FakeHttpClient::status(200, text(doc(2, "site"))));
    main.runPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(terms->online());
    EXPECT_TRUE(terms->loaded());
    EXPECT_EQ(terms->current().version, 3) << "the bundled 3 outranks the site's 2";

    main.advance(100'000'000'000);
    // After the clock moves on, a refresh that allows an age of 600 still counts as fresh. It
    // sends no request, yet its callback still runs on main.
    terms->refresh(600, [&] { order.push_back(3); });
    EXPECT_EQ(http.sent.size(), 1u) << "fresh enough";
    main.runPending();
    EXPECT_EQ(order.back(), 3);

    terms->refresh(0);
    platform::LogCapture log;
    // A reply with version 0 is not a valid document. online goes false, one line is logged, and
    // the copy on disk stays in force.
    http.answer(FakeHttpClient::status(200, text(doc(0))));
    main.runPending();
    EXPECT_FALSE(terms->online());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "Veilvox: terms from the site failed (not a terms document), using the copy "
                  "on disk"});
    terms->refresh(600);
    // Three requests in all: the first, the failed one, and this one, which goes out despite the
    // age of 600 because the last fetch failed.
    EXPECT_EQ(http.sent.size(), 3u) << "after a failure any refresh fetches";
    http.answer(FakeHttpClient::status(200, text(doc(5, "new"))));
    main.runPending();
    // Version 5 outranks the bundled version 3, so the site's document becomes current.
    EXPECT_EQ(terms->current().title, "new");
}

TEST_F(TermsTest, AcceptanceWritesTheSettingAndTheRecord) {
    writeResource(doc(3));
    auto terms = make();
    // Only the version currently in force can be accepted. Version 2 is refused while 3 is
    // current, and no setting is written.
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
    // A new Terms reads the record back, and its copy of version 3 equals the bundled one.
    EXPECT_EQ(make()->current(), doc(3)) << "the record is read back";
}

TEST_F(TermsTest, TermsWhoseRecordCantBeSavedAreNotAccepted) {
    // A plain file named data means the record can't be created inside it.
    write(dir / "data", "a file, not a folder");
    auto terms = make();
    platform::LogCapture log;
    EXPECT_FALSE(terms->accept(1));
    EXPECT_FALSE(settings.contains("termsAcceptedVersion"));
    ASSERT_TRUE(terms->saveFailure());
    EXPECT_NE(terms->saveFailure()->find("accepted-terms.json"), std::string::npos);
    ASSERT_EQ(log.lines().size(), 1u);
    // One log line is expected, starting with this prefix; rfind from position 0 is a starts-with
    // check.
    EXPECT_EQ(log.lines()[0].rfind("Veilvox: saving the accepted terms failed: ", 0), 0u);

    // Once the file is gone, the same Terms can save, and a successful accept clears the earlier
    // saveFailure.
    std::filesystem::remove(dir / "data");
    EXPECT_TRUE(terms->accept(1)) << "once the folder can be written";
    EXPECT_EQ(terms->saveFailure(), std::nullopt);
    EXPECT_EQ(settings.intValue("termsAcceptedVersion"), 1);
}

TEST_F(TermsTest, ARecordLinkedOutsideTheHomeFolderIsNotWrittenThrough) {
    // HOME points into the temporary folder. The record is a symlink, and it is followed only when
    // its target lies under HOME: the target outside is refused and left unchanged, while the one
    // under home/dotfiles is written through. The link itself stays in place in both cases.
    const testing::ScopedVariable home("HOME", (dir / "home").string());
    std::filesystem::create_directories(dir / "home/dotfiles");
    std::filesystem::create_directories(dir / "data");
    write(dir / "victim", "the user's own file");
    write(dir / "home/dotfiles/accepted-terms.json", "");
    struct Case {
        std::filesystem::path target;
        bool saved;
    };
    for (const Case& c :
         {Case{dir / "victim", false}, Case{dir / "home/dotfiles/accepted-terms.json", true}}) {
        SCOPED_TRACE(c.target);
        std::filesystem::remove(dir / "data/accepted-terms.json");
        std::filesystem::create_symlink(c.target, dir / "data/accepted-terms.json");
        auto terms = make();
        EXPECT_EQ(terms->accept(1), c.saved);
        EXPECT_EQ(terms->saveFailure().has_value(), !c.saved);
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "data/accepted-terms.json"));
    }
    std::ifstream victim(dir / "victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "the user's own file");
}

TEST_F(TermsTest, VersionsBothSidesCantHoldExactlyAreMalformed) {
    struct Case {
        const char* version;
        std::optional<std::int64_t> decoded;
    };
    // Only positive whole numbers up to 2^53 - 1 decode. Larger values, exponent forms, 3.0 and
    // 2.5, zero, negatives and quoted strings are all rejected.
    const Case cases[] = {
        {"1", 1},
        {"9007199254740991", 9007199254740991}, // 2^53 - 1, the page's largest exact integer
        {"9007199254740992", std::nullopt},     // 2^53: reads as 2^53 + 1 too in the page
        {"9223372036854775807", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"1e300", std::nullopt},
        {"-1e300", std::nullopt},
        {"3.0", std::nullopt},
        {"2.5", std::nullopt},
        {"0", std::nullopt},
        {"-4", std::nullopt},
        {"\"3\"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const std::string json = std::string(R"({"product":"Veilvox","title":"T","version":)") +
                                 c.version + R"(,"effective":"","body":["A"]})";
        const auto decoded = Terms::decodeDocument(json);
        EXPECT_EQ(decoded ? std::optional(decoded->version) : std::nullopt, c.decoded);

        // From the site, a malformed document leaves the copy on disk in force.
        std::filesystem::remove_all(dir / "data");
        // The data folder is cleared each time, so the site's copy competes only with the bundled
        // version 2.
        writeResource(doc(2, "disk"));
        auto terms = make();
        terms->refresh(0);
        http.answer(FakeHttpClient::status(200, json));
        main.runPending();
        // Comparing the optional with 2 makes an empty one compare below it, so malformed replies
        // leave "disk" in force. "1" decodes to 1, which is also not above 2, so "disk" stays; the
        // two larger valid versions show "T".
        EXPECT_EQ(terms->current().title, c.decoded > 2 ? "T" : "disk");
        // With the data folder cleared, accepting the version in force is expected to succeed in
        // every case.
        EXPECT_EQ(terms->accept(terms->current().version), true);
    }
}

// A folder or a FIFO at the record path must not be read as a record. Construction has to return
// rather than wait on the FIFO for a writer, log that the record can't be read, and fall back to
// the bundled document.
TEST_F(TermsTest, SpecialFilesInPlaceOfTheRecordNeitherHangNorCount) {
    struct Case {
        const char* name;
        void (*make)(const std::filesystem::path&);
    };
    const Case cases[] = {
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
        {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir / "data");
        writeResource(doc(2, "R"));
        c.make(dir / "data/accepted-terms.json");
        platform::LogCapture log;
        const auto terms = make();
        EXPECT_EQ(terms->current().title, "R");
        EXPECT_TRUE(log.contains("accepted-terms.json can't be read"));
    }
}

TEST(TermsDigest, HashesTitleVersionDateAndBodyLines) {
    // printf 'T\n2\n\nA\nB' | sha256sum
    const Terms::Document d{"Veilvox", "T", 2, "", {"A", "B"}};
    // Going by the printf line above, the expected value covers title, version, an empty effective
    // date and each body line, joined by newlines with no trailing newline; the product is not
    // part of the input.
    EXPECT_EQ(Terms::digest(d), "cbe13ce2212ff119f467afa9985becfababfe2e689d00019bb9c4adf46e16b1a");
}

// A missing body or a version given as a string makes the document invalid; the same fields with a
// numeric version and a body decode.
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

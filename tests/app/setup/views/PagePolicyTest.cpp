// Where the set-up view may go and what it may load: nothing but the bundled page may stand in
// it and drive the bridge.
#include "app/setup/views/PagePolicy.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vvx::setup {
namespace {

using Navigation = PagePolicy::Navigation;

// Each test builds a fake bundle in a fresh temporary folder and a PagePolicy from the address of
// its index.html. The bundle holds the page and its style sheet, beside a file outside the bundle
// and a link inside it that points to that file.
class PagePolicyTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    // The bundle sits two levels below dir, so "../.." from it lands in dir, where secret.html
    // lies.
    std::filesystem::path bundle = dir / "bundle" / "Onboarding";

    void SetUp() override {
        // The files are really written because the policy is expected to refuse addresses whose
        // file is absent, as in the "doesn't exist" case and the missing-bundle case below.
        std::filesystem::create_directories(bundle);
        for (const char* name : {"index.html", "setup.css"})
            std::ofstream(bundle / name) << "x";
        std::ofstream(dir / "secret.html") << "x";
        // A link inside the folder that leads out of it.
        std::filesystem::create_symlink(dir / "secret.html", bundle / "way-out.html");
    }
    static QUrl file(const std::filesystem::path& path) {
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }
    QUrl page(const char* query = nullptr) const {
        QUrl url = file(bundle / "index.html");
        if (query) url.setQuery(QString::fromUtf8(query));
        return url;
    }
};

TEST_F(PagePolicyTest, OnlyTheBundledPageStandsInTheView) {
    // The policy is built with slide=3, yet the bare page and slide=2 are allowed below: the query
    // takes no part in the match.
    const PagePolicy policy(page("slide=3"));
    struct Case {
        const char* what;
        QUrl url;
        bool linkClicked;
        bool mainFrame;
        Navigation expected;
    } cases[] = {
        {"the page", page(), false, true, Navigation::allow},
        {"the page with its query and a fragment", page("slide=2#top"), false, true,
         Navigation::allow},
        {"the page by a path with ..", file(bundle / ".." / "Onboarding" / "index.html"), false,
         true, Navigation::allow},
        {"the page in a frame", page(), false, false, Navigation::refuse},
        {"a file beside the page", file(bundle / "setup.css"), true, true, Navigation::refuse},
        {"another local file", file(dir / "secret.html"), true, true, Navigation::refuse},
        {"a link in the folder leading out", file(bundle / "way-out.html"), false, true,
         Navigation::refuse},
        {"a file that doesn't exist", file(bundle / "none.html"), false, true, Navigation::refuse},
        {"the page on another host", QUrl("file://elsewhere" + page().path()), true, true,
         Navigation::refuse},
        {"https clicked", QUrl("https://veilvox.app/terms"), true, true, Navigation::openInBrowser},
        {"http clicked", QUrl("http://veilvox.app/terms"), true, true, Navigation::openInBrowser},
        {"HTTPS clicked", QUrl("HTTPS://veilvox.app/terms"), true, true, Navigation::openInBrowser},
        {"https by script", QUrl("https://veilvox.app/terms"), false, true, Navigation::refuse},
        {"https in a frame", QUrl("https://veilvox.app/terms"), true, false, Navigation::refuse},
        {"httpx clicked", QUrl("httpx://veilvox.app/"), true, true, Navigation::refuse},
        {"data: by script", QUrl("data:text/html,<script>vvxPost({})</script>"), false, true,
         Navigation::refuse},
        {"data: clicked", QUrl("data:text/html,hello"), true, true, Navigation::refuse},
        {"about:blank", QUrl("about:blank"), false, true, Navigation::refuse},
        {"about:srcdoc in a frame", QUrl("about:srcdoc"), false, false, Navigation::refuse},
        {"javascript:", QUrl("javascript:vvxPost({})"), true, true, Navigation::refuse},
        {"mailto: clicked", QUrl("mailto:help@veilvox.app"), true, true, Navigation::refuse},
        {"an empty address", QUrl(), true, true, Navigation::refuse},
    };
    // Only http or https, in any letter case, clicked in the main frame opens in the browser. The
    // same address by script or in a frame is refused. setup.css is refused as a place to go,
    // though it may be loaded as a resource in the next test.
    for (const auto& c : cases)
        EXPECT_EQ(policy.navigation(c.url, c.linkClicked, c.mainFrame), c.expected) << c.what;
}

// A resource may load only from inside the bundle folder or as data:. "Onboarding2" checks that
// the folder is matched as a whole name, not as the start of a longer one.
TEST_F(PagePolicyTest, OnlyThePagesOwnFilesLoadInIt) {
    const PagePolicy policy(page());
    struct Case {
        const char* what;
        QUrl url;
        bool expected;
    } cases[] = {
        {"its style", file(bundle / "setup.css"), true},
        {"the page", page(), true},
        {"an inline picture", QUrl("data:image/png;base64,iVBORw0KGgo="), true},
        {"a file outside", file(dir / "secret.html"), false},
        {"out by ..", file(bundle / ".." / ".." / "secret.html"), false},
        {"out by a link", file(bundle / "way-out.html"), false},
        {"a folder whose name begins alike", file(dir / "bundle" / "Onboarding2" / "x.css"), false},
        {"the web", QUrl("https://veilvox.app/track.png"), false},
        {"a resource of the program", QUrl("qrc:/qtwebchannel/qwebchannel.js"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(policy.mayLoad(c.url), c.expected) << c.what;
}

TEST_F(PagePolicyTest, ThePageSpeaksForTheUserOnlyFromItsOwnFile) {
    const PagePolicy policy(page());
    // The page counts as ours with any query.
    EXPECT_TRUE(policy.isOurPage(page("slide=1")));
    EXPECT_FALSE(policy.isOurPage(file(dir / "secret.html")));
    EXPECT_FALSE(policy.isOurPage(QUrl("data:text/html,x")));
    EXPECT_FALSE(policy.isOurPage(QUrl("about:blank")));
    EXPECT_FALSE(policy.isOurPage(QUrl()));

    // A bundle without its page: nothing is anyone's page and nothing loads.
    const PagePolicy missing(file(dir / "gone" / "index.html"));
    // The bundle's page is absent, so even the exact address the policy was built from is not its
    // page.
    EXPECT_FALSE(missing.isOurPage(file(dir / "gone" / "index.html")));
    EXPECT_FALSE(missing.isOurPage(QUrl()));
    EXPECT_EQ(missing.navigation(file(dir / "gone" / "index.html"), false, true),
              Navigation::refuse);
    EXPECT_FALSE(missing.mayLoad(file(dir / "secret.html")));
}

} // namespace
} // namespace vvx::setup

#pragma once
// What the set-up page may reach. The page drives the set-up bridge (terms, statistics, the
// virtual microphone), so nothing but the page we ship may stand in the view: the frame never
// leaves it, web links go to the browser, and only files beside it load.

#include <QString>
#include <QUrl>

namespace vvx::setup {

class PagePolicy {
  public:
    // `page`: the bundled page's file address (its query does not matter).
    explicit PagePolicy(const QUrl& page);

    enum class Navigation { allow, openInBrowser, refuse };
    // `linkClicked`: the user clicked a link; `mainFrame`: the view's own document, not a
    // frame inside it (the page has none, so no frame may load anything).
    Navigation navigation(const QUrl& url, bool linkClicked, bool mainFrame) const;
    // A file, style, script or picture the page asks for: files in the page's own folder and
    // inline data only.
    bool mayLoad(const QUrl& resource) const;
    // Whether a document at this address is the bundled page, whose posts the bridge takes.
    bool isOurPage(const QUrl& url) const;

  private:
    QString page_;   // canonical path of the page; empty when it doesn't exist
    QString folder_; // canonical path of its folder, with a trailing slash
};

} // namespace vvx::setup

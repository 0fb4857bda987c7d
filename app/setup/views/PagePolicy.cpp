#include "app/setup/views/PagePolicy.h"

#include <QFileInfo>

namespace vvx::setup {
namespace {

// The file an address names, with links and ".." resolved; empty for anything else or for a
// file that doesn't exist (nothing to load, and no way to tell where it would lead).
QString canonicalFile(const QUrl& url) {
    if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty()) return {};
    return QFileInfo(url.toLocalFile()).canonicalFilePath();
}

bool isWeb(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

PagePolicy::PagePolicy(const QUrl& page) : page_(canonicalFile(page)) {
    if (!page_.isEmpty()) folder_ = QFileInfo(page_).path() + QLatin1Char('/');
}

bool PagePolicy::isOurPage(const QUrl& url) const {
    return !page_.isEmpty() && canonicalFile(url) == page_;
}

PagePolicy::Navigation PagePolicy::navigation(const QUrl& url, bool linkClicked,
                                              bool mainFrame) const {
    if (!mainFrame) return Navigation::refuse;
    if (isOurPage(url)) return Navigation::allow;
    if (linkClicked && isWeb(url)) return Navigation::openInBrowser;
    return Navigation::refuse;
}

bool PagePolicy::mayLoad(const QUrl& resource) const {
    if (resource.scheme() == QLatin1String("data")) return true;
    if (folder_.isEmpty()) return false;
    const QString file = canonicalFile(resource);
    return !file.isEmpty() && file.startsWith(folder_);
}

} // namespace vvx::setup

#include "app/setup/views/SetupWindow.h"

#include "app/qtkit/FixedWindow.h"
#include "app/qtkit/Notices.h"
#include "app/setup/views/SetupBridge.h"
#include "platform/BundleResource.h"
#include "platform/Log.h"

#include <QBuffer>
#include <QChildEvent>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <cstdlib>
#include <unistd.h>

namespace vvx::setup {
namespace {

constexpr int kWidth = 760;
constexpr int kHeight = 560;

// The top-level window; it reports its closing, whatever closed it.
class Frame final : public QWidget {
  public:
    std::function<void()> onClose;

  protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (event->isAccepted() && onClose) onClose();
    }
};

// Only the bundled page stands in the view: links to web sites open in the browser (saying so
// when none takes them), and every other place the page or a document in it tries to go is
// refused.
class SetupPage final : public QWebEnginePage {
  public:
    SetupPage(std::shared_ptr<const PagePolicy> policy, QObject* parent)
        : QWebEnginePage(parent), policy_(std::move(policy)) {}

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool mainFrame) override {
        switch (policy_->navigation(url, type == NavigationTypeLinkClicked, mainFrame)) {
        case PagePolicy::Navigation::allow:
            return true;
        case PagePolicy::Navigation::openInBrowser:
            app::openLink(url);
            return false;
        case PagePolicy::Navigation::refuse:
            break;
        }
        return false;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString&) override {
        if (level == ErrorMessageLevel)
            platform::logLine("Veilvox: set-up page, line " + std::to_string(line) + ": " +
                              message.toStdString());
    }

  private:
    std::shared_ptr<const PagePolicy> policy_;
};

// Files beyond the page's folder, and anything from the network, never load into the page.
class ResourceGate final : public QWebEngineUrlRequestInterceptor {
  public:
    ResourceGate(std::shared_ptr<const PagePolicy> policy, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), policy_(std::move(policy)) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (!policy_->mayLoad(info.requestUrl())) info.block(true);
    }

  private:
    std::shared_ptr<const PagePolicy> policy_;
};

// Nothing dropped on the view reaches the page, where a dropped file or link would be opened or
// handed to the page's script.
class DropRefusal final : public QObject {
  public:
    explicit DropRefusal(QWidget* view) : QObject(view) { watch(view); }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            event->ignore();
            return true;
        case QEvent::ChildAdded:
            // The view draws the page in a child it makes when the page first shows.
            if (QObject* child = static_cast<QChildEvent*>(event)->child(); child->isWidgetType())
                watch(static_cast<QWidget*>(child));
            return false;
        default:
            return false;
        }
    }

  private:
    void watch(QWidget* widget) {
        widget->setAcceptDrops(false);
        widget->installEventFilter(this);
        for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            watch(child);
    }
};

// The application's icon as inline data for the page, which shows it where it introduces
// Veilvox: the page draws no icon of its own. Drawn for scale 2, shown at 72 pixels.
QString appIconData() {
    const QIcon icon = QGuiApplication::windowIcon();
    if (icon.isNull()) return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!icon.pixmap(QSize(144, 144), 1.0).toImage().save(&buffer, "PNG")) return {};
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// Runs in the page before its own script: the application's icon, the channel to "vvx", and
// vvxPost, which queues what the page posts until the channel is up so that nothing posted
// early is lost.
QString channelScript() {
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString source;
    if (library.open(QIODevice::ReadOnly)) source = QString::fromUtf8(library.readAll());
    if (const QString icon = appIconData(); !icon.isEmpty())
        source += QStringLiteral("\nwindow.vvxAppIcon = '%1';\n").arg(icon);
    source += QStringLiteral(R"(
(function () {
  var queue = [];
  var bridge = null;
  window.vvxPost = function (message) {
    if (bridge) bridge.post(message); else queue.push(message);
  };
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.vvx;
    queue.splice(0).forEach(function (message) { bridge.post(message); });
  });
  document.addEventListener('contextmenu', function (e) { e.preventDefault(); });
})();
)");
    return source;
}

// Chromium will not start as root with its sandbox on, and its refusal takes the whole process
// down; only where the sandbox was turned off on purpose (tests, CI) may the page run as root.
bool engineCanStart() {
    if (::geteuid() != 0) return true;
    return qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ||
           qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")
               .contains(QStringLiteral("--no-sandbox"));
}

QScreen* screenUnderPointer() {
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
    return QGuiApplication::primaryScreen();
}

} // namespace

SetupWindow::SetupWindow(Hooks hooks)
    : hooks_(std::move(hooks)), policy_(std::make_shared<const PagePolicy>(pageUrl())) {}

SetupWindow::~SetupWindow() {
    if (window_) {
        static_cast<Frame*>(window_.data())->onClose = nullptr;
        delete window_.data();
    }
}

QUrl SetupWindow::pageUrl() {
    const auto file = platform::bundleResource("Onboarding/index", "html");
    if (!file) return {};
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(file->string()));
    QList<QPair<QString, QString>> items;
    if (const char* extra = std::getenv("VVX_SETUP_QUERY"))
        items = QUrlQuery(QString::fromUtf8(extra)).queryItems(QUrl::FullyDecoded);
    if (const char* slide = std::getenv("VVX_SETUP_SLIDE"))
        items.append({QStringLiteral("slide"), QString::fromUtf8(slide)});
    if (!items.isEmpty()) {
        QUrlQuery query;
        query.setQueryItems(items);
        url.setQuery(query);
    }
    return url;
}

void SetupWindow::show() {
    if (window_) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    auto* frame = new Frame;
    frame->setWindowTitle(QStringLiteral("Veilvox Setup"));
    frame->setObjectName(QStringLiteral("setup"));
    app::makeFixedWindow(frame, QSize(kWidth, kHeight));
    // White behind the page only: the window's menu bar and sheets keep their own look.
    QPalette white = frame->palette();
    white.setColor(QPalette::Window, Qt::white);
    frame->setPalette(white);
    frame->onClose = [this] { windowClosing(); };

    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!engineCanStart()) {
        platform::logLine("Veilvox: set-up can't show its page to the root user");
        auto* text = new QLabel(QStringLiteral("Veilvox’s set-up can’t run as the administrator "
                                               "(root). Open Veilvox as your own user."),
                                frame);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        text->setMargin(48);
        layout->addWidget(text);
        window_ = frame;
        frame->show();
        return;
    }
    auto* view = new QWebEngineView(frame);
    auto* page = new SetupPage(policy_, view);
    view->setPage(page);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    new DropRefusal(view);
    page->setUrlRequestInterceptor(new ResourceGate(policy_, page));
    page->setBackgroundColor(Qt::white);
    page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);

    auto* channel = new QWebChannel(page);
    // Only the page of the open window speaks for the user: not a document that got into the
    // view, and nothing still queued from a window that has closed.
    const auto fromOurPage = [this, page](const std::string& message) {
        if (view_ && view_->page() == page && policy_->isOurPage(page->url()))
            if (hooks_.posted) hooks_.posted(message);
    };
    channel->registerObject(QStringLiteral("vvx"), new SetupBridge(fromOurPage, channel));
    page->setWebChannel(channel);
    QWebEngineScript script;
    script.setName(QStringLiteral("vvx-channel"));
    script.setSourceCode(channelScript());
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);

    layout->addWidget(view);

    window_ = frame;
    view_ = view;
    if (const QUrl url = pageUrl(); !url.isEmpty()) {
        view->load(url);
        // An empty document (about:blank) replaces a page without asking the navigation
        // check; the page comes back at once, and its state with it.
        QObject::connect(page, &QWebEnginePage::urlChanged, page,
                         [this, page, url](const QUrl& now) {
                             if (!now.isEmpty() && !policy_->isOurPage(now)) page->load(url);
                         });
    }

    if (QScreen* screen = screenUnderPointer()) {
        const QRect area = screen->availableGeometry();
        frame->move(area.center().x() - kWidth / 2, area.center().y() - kHeight / 2);
    }
    frame->show();
    frame->raise();
    frame->activateWindow();
}

bool SetupWindow::isVisible() const {
    return window_ && window_->isVisible();
}

void SetupWindow::evaluate(const std::string& script) {
    if (view_) view_->page()->runJavaScript(QString::fromStdString(script));
}

void SetupWindow::close() {
    if (window_) window_->close();
}

void SetupWindow::showDeclineSheet() {
    if (!window_) return;
    QMessageBox* box =
        app::makeAlert(QStringLiteral("Quit Veilvox?"),
                       QStringLiteral("You need to agree to the Terms of Use to use Veilvox."));
    box->setParent(window_, box->windowFlags());
    box->setWindowModality(Qt::WindowModal);
    QPushButton* quit = box->addButton(QStringLiteral("Quit"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Back to Terms"), QMessageBox::RejectRole);
    box->setDefaultButton(quit);
    QObject::connect(box, &QMessageBox::finished, box, [this, box, quit] {
        if (box->clickedButton() == quit && hooks_.quit) hooks_.quit();
    });
    box->open();
}

void SetupWindow::windowClosing() {
    QWidget* closing = window_;
    window_ = nullptr;
    view_ = nullptr;
    if (closing) closing->deleteLater();
    if (hooks_.closed) hooks_.closed();
}

} // namespace vvx::setup

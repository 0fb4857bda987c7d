#include "app/setup/views/OnboardingWindow.h"

#include "app/setup/views/SetupBridge.h"
#include "platform/BundleResource.h"
#include "platform/Log.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <QLabel>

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

// Links to web sites open in the browser; the page itself never leaves the bundle for them.
class SetupPage final : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
        if (type == NavigationTypeLinkClicked && url.isValid() &&
            url.scheme().startsWith(QStringLiteral("http"))) {
            QDesktopServices::openUrl(url);
            return false;
        }
        return true;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString&) override {
        if (level == ErrorMessageLevel)
            platform::logLine("Veilvox: set-up page, line " + std::to_string(line) + ": " +
                              message.toStdString());
    }
};

// Runs in the page before its own script: the channel to "vvx", and vvxPost, which queues what
// the page posts until the channel is up so that nothing posted early is lost.
QString channelScript() {
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString source;
    if (library.open(QIODevice::ReadOnly)) source = QString::fromUtf8(library.readAll());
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

OnboardingWindow::OnboardingWindow(Onboarding::Environment environment, Hooks hooks)
    : hooks_(std::move(hooks)), onboarding_(std::move(environment), [this] {
          if (hooks_.finished) hooks_.finished();
      }) {}

OnboardingWindow::~OnboardingWindow() {
    if (window_) {
        static_cast<Frame*>(window_.data())->onClose = nullptr;
        onboarding_.closed();
        delete window_.data();
    }
}

QUrl OnboardingWindow::pageUrl() {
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

void OnboardingWindow::show() {
    if (window_) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    auto* frame = new Frame;
    frame->setWindowTitle(QStringLiteral("Veilvox"));
    frame->setObjectName(QStringLiteral("setup"));
    frame->setFixedSize(kWidth, kHeight);
    frame->setStyleSheet(QStringLiteral("background: white;"));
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
    auto* page = new SetupPage(view);
    view->setPage(page);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    page->setBackgroundColor(Qt::white);
    page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);

    auto* channel = new QWebChannel(page);
    channel->registerObject(
        QStringLiteral("vvx"),
        new SetupBridge([this](const std::string& message) { onboarding_.handleMessage(message); },
                        channel));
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
    if (const QUrl url = pageUrl(); !url.isEmpty()) view->load(url);

    if (QScreen* screen = screenUnderPointer()) {
        const QRect area = screen->availableGeometry();
        frame->move(area.center().x() - kWidth / 2, area.center().y() - kHeight / 2);
    }
    frame->show();
    frame->raise();
    frame->activateWindow();
    onboarding_.opened(*this);
}

bool OnboardingWindow::isVisible() const {
    return window_ && window_->isVisible();
}

void OnboardingWindow::evaluate(const std::string& script) {
    if (view_) view_->page()->runJavaScript(QString::fromStdString(script));
}

void OnboardingWindow::closeWindow() {
    if (window_) window_->close();
}

void OnboardingWindow::showDeclineSheet() {
    if (!window_) return;
    auto* box = new QMessageBox(window_);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Veilvox"));
    box->setText(QStringLiteral("Quit Veilvox?"));
    box->setInformativeText(
        QStringLiteral("You need to agree to the Terms of Use to use Veilvox."));
    QPushButton* quit = box->addButton(QStringLiteral("Quit"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Back to Terms"), QMessageBox::RejectRole);
    box->setDefaultButton(quit);
    QObject::connect(box, &QMessageBox::finished, box, [this, box, quit] {
        if (box->clickedButton() == quit && hooks_.quit) hooks_.quit();
    });
    box->open();
}

void OnboardingWindow::windowClosing() {
    QWidget* closing = window_;
    window_ = nullptr;
    view_ = nullptr;
    onboarding_.closed();
    if (closing) closing->deleteLater();
    if (hooks_.closed) hooks_.closed();
}

} // namespace vvx::setup

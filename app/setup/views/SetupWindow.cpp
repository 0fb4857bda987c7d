#include "app/setup/views/SetupWindow.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace vvx::app {

SetupWindow::SetupWindow(control::WidgetModel& model, setup::Terms& terms,
                         setup::DriverInstaller& installer, platform::SettingsStore& settings,
                         std::function<void()> onFinish)
    : model_(model), terms_(terms), installer_(installer), settings_(settings),
      onFinish_(std::move(onFinish)), text_(new QLabel), status_(new QLabel(this)),
      button_(new QPushButton(this)) {
    setWindowTitle(QStringLiteral("Veilvox"));
    setObjectName(QStringLiteral("setup"));
    resize(760, 560);
    auto* layout = new QVBoxLayout(this);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setWidget(text_);
    layout->addWidget(scroll, 1);
    layout->addWidget(status_);
    layout->addWidget(button_, 0, Qt::AlignRight);
    button_->setDefault(true);
    connect(button_, &QPushButton::clicked, this, [this] { finish(); });
}

void SetupWindow::present() {
    const auto& document = terms_.current();
    QString text =
        QStringLiteral("<h3>%1</h3>").arg(QString::fromStdString(document.title).toHtmlEscaped());
    for (const auto& line : document.body)
        text += QStringLiteral("<p>%1</p>").arg(QString::fromStdString(line).toHtmlEscaped());
    text_->setText(text);
    status_->clear();
    button_->setEnabled(true);
    button_->setText(QStringLiteral("Agree"));
    show();
    raise();
    activateWindow();
}

void SetupWindow::finish() {
    button_->setEnabled(false);
    terms_.accept(terms_.current().version);
    const auto done = [this](std::optional<setup::DriverInstaller::Failure> failure) {
        if (failure && !failure->cancelled) {
            status_->setText(QString::fromStdString(failure->message));
            button_->setEnabled(true);
            return;
        }
        if (failure) {
            button_->setEnabled(true);
            return;
        }
        settings_.set("setupDone", true);
        model_.refreshMicAccess();
        model_.refreshDevices();
        close();
        if (onFinish_) onFinish_();
    };
    if (installer_.status() == setup::DriverInstaller::State::installed)
        done(std::nullopt);
    else
        installer_.install(done);
}

} // namespace vvx::app

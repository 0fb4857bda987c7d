// The Stick pane: the stick's firmware, its live status, the settings of a paired stick and
// the ways to link one, with the Bluetooth linking sheet on top when asked for.
#include "app/accessory/views/StickPaneView.h"

#include "app/accessory/StickPane.h"
#include "app/accessory/views/StickLinkSheetView.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>

namespace vvx::settings {
namespace {

namespace pane = accessory::StickPane;
using accessory::StickViewState;

// Dot::secondary falls through to the secondary text colour.
QColor dotColour(pane::Dot dot) {
    switch (dot) {
    case pane::Dot::green:
        return QColor::fromRgbF(0.2f, 0.78f, 0.35f);
    case pane::Dot::orange:
        return QColor::fromRgbF(1.0f, 0.58f, 0.0f);
    case pane::Dot::secondary:
        break;
    }
    return secondaryText();
}

// The output picker lists the devices afresh each time it opens.
class OutputPicker final : public QComboBox {
  public:
    // The callback runs before each popup opens.
    explicit OutputPicker(std::function<void()> aboutToShow)
        : aboutToShow_(std::move(aboutToShow)) {
        setObjectName(QStringLiteral("outputPicker"));
        setMinimumWidth(180);
    }
    void showPopup() override {
        // The list is refilled before the popup opens, so it shows the devices as they are now.
        aboutToShow_();
        QComboBox::showPopup();
    }

  private:
    std::function<void()> aboutToShow_;
};

// A margin-free horizontal row; the layout makes each widget a child of the row.
QWidget* line(std::initializer_list<QWidget*> widgets, int spacing) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (auto* widget : widgets)
        layout->addWidget(widget);
    return row;
}

// A 13 pt label in the secondary colour, used on the value side of a labelled row.
QLabel* value(const std::string& text) {
    auto* label = styledLabel(qs(text), 13, QFont::Normal, secondaryText());
    label->setObjectName(QStringLiteral("value"));
    return label;
}

// Stacks a 12 pt header, inset 10 px on each side, above the section.
QWidget* withHeader(const std::string& header, QWidget* section) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* title = styledLabel(qs(header), 12, QFont::DemiBold, secondaryText());
    title->setObjectName(QStringLiteral("sectionHeader"));
    title->setContentsMargins(10, 0, 10, 0);
    column->addWidget(title);
    column->addWidget(section);
    return box;
}

// Everything the page shows other than the live controls: the page is rebuilt only when this
// changes, so a slider being dragged or an open list is never swept away.
std::string signature(const StickViewState& s, const std::vector<std::string>& outputs) {
    std::string key;
    // Every part ends with the 0x1f separator, so parts cannot run together: "ab","c" and "a","bc"
    // give different keys.
    const auto add = [&key](const std::string& part) { key += part + "\x1f"; };
    add(pane::showsFirmware(s) ? "F" : "-");
    if (pane::showsFirmware(s)) {
        const auto f = pane::firmwareSection(s);
        add(f.header + f.body + f.button + (f.buttonEnabled ? "1" : "0") +
            (f.availableFirmware ? std::to_string(*f.availableFirmware) : ""));
    }
    if (const auto advice = s.portAdvice()) add(advice->headline + advice->body + advice->command);
    add(pane::connectionSummary(s));
    // The dot enters the key as its integer value.
    add(std::to_string(static_cast<int>(pane::connectionDot(s))));
    for (const auto& [label, text] : pane::statusRows(s))
        add(label + "=" + text);
    add(s.paired ? "P" : "-");
    add(pane::phoneActionsEnabled(s) ? "1" : "0");
    add(pane::forgetEnabled(s) ? "1" : "0");
    add(pane::pairingLabel(s));
    add(pane::linkOverUSBEnabled(s) ? "1" : "0");
    add(pane::linkOverBluetoothEnabled(s) ? "1" : "0");
    add(pane::showsLearnMore(s) ? "1" : "0");
    // The device names are part of the key, so a list refreshed by the popup rebuilds the page at
    // the next sync.
    for (const auto& name : outputs)
        add(name);
    return key;
}

class StickPaneView final : public PaneView {
  public:
    explicit StickPaneView(StickPaneContext context)
        : context_(std::move(context)), stick_(context_.stick) {
        setObjectName(QStringLiteral("stickPane"));
        // The device list is read once here; after that only opening the picker reads it again.
        outputs_ = stick_.outputDeviceNames();
        sync();
    }
    ~StickPaneView() override {
        // The sheet's parent is the window, not this pane, so it is deleted here; the QPointer is
        // null if the sheet already closed and deleted itself.
        if (sheet_) delete sheet_.data();
    }

    void modelChanged() override { sync(); }

  private:
    void sync() {
        const auto state = stick_.state();
        auto key = signature(state, outputs_);
        // The page is rebuilt only when the signature changes; the live controls are resynced
        // every time, including straight after a build, since a build makes new controls.
        if (key != shown_) {
            shown_ = std::move(key);
            build(state);
        }
        syncControls(state);
        if (sheet_) sheet_->refresh();
    }

    void syncControls(const StickViewState& s) {
        // picker_ is set only when the settings section was built, i.e. for a paired stick, and
        // the three controls are made together there.
        if (!picker_) return;
        // Blocking signals keeps these programmatic updates from calling setBrightness and the
        // other setters back on the stick.
        const QSignalBlocker pickerBlock(picker_), sliderBlock(brightness_),
            toggleBlock(showOnConnect_);
        // A stored device that is no longer listed still shows as the choice.
        const QString choice = qs(pane::outputChoice(s));
        int index = picker_->findData(choice);
        if (index < 0) {
            // E.g. a stored device no longer in the list is appended as the last item and
            // selected.
            picker_->addItem(choice, choice);
            index = picker_->count() - 1;
        }
        picker_->setCurrentIndex(index);
        // Brightness 0–1 becomes 0–100 rounded to nearest: 0.456 gives 45.6 + 0.5 = 46.1, so 46.
        brightness_->setValue(static_cast<int>(s.brightness * 100 + 0.5));
        showOnConnect_->setChecked(s.showWindowOnConnect);
    }

    void fillPicker() {
        picker_->clear();
        // The system output carries empty data and each device its own name, with a separator at
        // index 1 between them.
        picker_->addItem(QString::fromUtf8(pane::kSystemOutput), QString());
        picker_->insertSeparator(1);
        for (const auto& name : outputs_)
            picker_->addItem(qs(name), qs(name));
    }

    void build(const StickViewState& s) {
        // Cleared first so syncControls skips the controls when this build has no settings
        // section.
        picker_ = nullptr;
        std::vector<QWidget*> parts = {context_.hero()};
        if (const auto advice = s.portAdvice()) parts.push_back(portSection(*advice));
        if (pane::showsFirmware(s)) parts.push_back(firmwareSection(s));
        parts.push_back(statusSection(s));
        if (s.paired) {
            parts.push_back(settingsSection());
            parts.push_back(phoneSection(s));
        }
        parts.push_back(pairingSection(s));
        auto* page = form({});
        auto* layout = static_cast<QVBoxLayout*>(page->layout());
        // Inserting at index i keeps the sections in list order, ahead of anything the form's
        // layout already holds.
        for (std::size_t i = 0; i < parts.size(); ++i)
            layout->insertWidget(static_cast<int>(i), parts[i]);
        setPage(page);
    }

    QWidget* firmwareSection(const StickViewState& s) {
        const auto f = pane::firmwareSection(s);
        auto* section = new Section;
        auto* body = footnote(qs(f.body));
        body->setContentsMargins(0, 8, 0, 8);
        section->addRow(body);
        // The available-firmware row appears only when the state offers a number.
        if (f.availableFirmware)
            section->addRow(labelledRow(QString::fromUtf8(pane::kAvailableFirmware), {},
                                        value(std::to_string(*f.availableFirmware))));
        // Without button text the section has no button row.
        if (f.button.empty()) return withHeader(f.header, section);
        auto* button = pushButton(qs(f.button));
        button->setObjectName(QStringLiteral("firmwareButton"));
        button->setEnabled(f.buttonEnabled);
        connect(button, &QPushButton::clicked, this, [this] {
            // The action is read from the state at click time, not at build time: it offers the
            // update, or otherwise asks for attention.
            if (pane::firmwareAction(stick_.state()) == pane::FirmwareAction::offerUpdate)
                stick_.offerFirmwareUpdate();
            else
                stick_.askForAttention();
        });
        auto* row = line({}, 0);
        // The stretch before the button pushes it to the right edge.
        static_cast<QHBoxLayout*>(row->layout())->addStretch(1);
        row->layout()->addWidget(button);
        row->setContentsMargins(0, 6, 0, 6);
        section->addRow(row);
        return withHeader(f.header, section);
    }

    QWidget* portSection(const accessory::PortAdvice& advice) {
        auto* section = new Section;
        auto* body = styledLabel(qs(advice.body), 12, QFont::Normal, Qt::black);
        body->setObjectName(QStringLiteral("portAdvice"));
        body->setWordWrap(true);
        body->setContentsMargins(0, 8, 0, 8);
        section->addRow(body);
        auto* command = styledLabel(qs(advice.command), 11, QFont::Normal, secondaryText());
        command->setObjectName(QStringLiteral("portCommand"));
        QFont mono = command->font();
        mono.setFamily(QStringLiteral("monospace"));
        mono.setStyleHint(QFont::Monospace);
        command->setFont(mono);
        command->setWordWrap(true);
        command->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* copy = pushButton(QString::fromUtf8(pane::kCopyCommand));
        copy->setObjectName(QStringLiteral("copyCommand"));
        // After copying, the button reads kCommandCopied until the page is next rebuilt.
        connect(copy, &QPushButton::clicked, this, [copy, text = qs(advice.command)] {
            QGuiApplication::clipboard()->setText(text);
            copy->setText(QString::fromUtf8(pane::kCommandCopied));
        });
        auto* row = line({command, copy}, 12);
        // The command takes the spare width; the copy button keeps its own.
        static_cast<QHBoxLayout*>(row->layout())->setStretch(0, 1);
        row->setContentsMargins(0, 8, 0, 8);
        section->addRow(row);
        return withHeader(advice.headline, section);
    }

    QWidget* statusSection(const StickViewState& s) {
        auto* section = new Section;
        auto* dot = new StatusDot;
        dot->setObjectName(QStringLiteral("connectionDot"));
        dot->setColour(dotColour(pane::connectionDot(s)));
        auto* summary = styledLabel(qs(pane::connectionSummary(s)), 13, QFont::Normal, Qt::black);
        summary->setObjectName(QStringLiteral("connectionSummary"));
        auto* connection = line({dot, summary}, 6);
        static_cast<QHBoxLayout*>(connection->layout())->setAlignment(dot, Qt::AlignVCenter);
        section->addRow(labelledRow(QString::fromUtf8(pane::kConnection), {}, connection));
        // One labelled row for each label and text pair the pane's status gives.
        for (const auto& [label, text] : pane::statusRows(s))
            section->addRow(labelledRow(qs(label), {}, value(text)));
        return section;
    }

    QWidget* settingsSection() {
        auto* section = new Section;
        // Opening the picker rereads the device names, refills the list and reselects the stored
        // choice, since refilling clears the selection.
        picker_ = new OutputPicker([this] {
            // The list as the system has it now; the choice stays what is stored.
            outputs_ = stick_.outputDeviceNames();
            fillPicker();
            syncControls(stick_.state());
        });
        fillPicker();
        connect(picker_, &QComboBox::activated, this, [this](int index) {
            // The item's data, not its text, is passed on, so the system output's empty data goes
            // through outputNameFor too.
            stick_.setOutputName(
                pane::outputNameFor(picker_->itemData(index).toString().toStdString()));
        });
        section->addRow(labelledRow(QString::fromUtf8(pane::kOutputPicker), {}, picker_));

        brightness_ = new QSlider(Qt::Horizontal);
        brightness_->setObjectName(QStringLiteral("brightness"));
        brightness_->setRange(0, 100);
        brightness_->setFixedWidth(180);
        // Slider 0–100 maps back to 0–1, e.g. 46 gives 0.46; valueChanged also fires during a
        // drag, so each step reaches the stick.
        connect(brightness_, &QSlider::valueChanged, this,
                [this](int v) { stick_.setBrightness(v / 100.0); });
        section->addRow(
            labelledRow(QString::fromUtf8(pane::kBrightness), {},
                        line({new SymbolView("sun.min", 14, secondaryText()), brightness_,
                              new SymbolView("sun.max", 14, secondaryText())},
                             8)));

        // switchRow hands back the new toggle through showOnConnect_, which the connection below
        // and syncControls then use.
        section->addRow(switchRow(QString::fromUtf8(pane::kShowOnConnect), {}, &showOnConnect_));
        connect(showOnConnect_, &Toggle::clicked, this,
                [this](bool on) { stick_.setShowWindowOnConnect(on); });
        section->setFooter(footnote(qs(pane::settingsFooter())));
        return section;
    }

    QWidget* phoneSection(const StickViewState& s) {
        auto* section = new Section;
        auto* reconnect = pushButton(QString::fromUtf8(pane::kReconnect));
        auto* pairPhone = pushButton(QString::fromUtf8(pane::kPairNewPhone));
        connect(reconnect, &QPushButton::clicked, this,
                [this] { stick_.sendCommand(accessory::AccessoryWire::Command::reconnectPhone); });
        connect(pairPhone, &QPushButton::clicked, this,
                [this] { stick_.sendCommand(accessory::AccessoryWire::Command::phonePairing); });
        auto* row =
            labelledRow(QString::fromUtf8(pane::kPhone), {}, line({reconnect, pairPhone}, 8));
        // Disabling the row disables its label and both buttons together.
        row->setEnabled(pane::phoneActionsEnabled(s));
        section->addRow(row);
        section->setFooter(footnote(QString::fromUtf8(pane::kPhoneFooter)));
        return section;
    }

    QWidget* pairingSection(const StickViewState& s) {
        auto* section = new Section;
        // A paired stick shows only the Forget button; the ways to link appear only for an
        // unpaired one.
        if (s.paired) {
            auto* forget = pushButton(QString::fromUtf8(pane::kForget));
            forget->setObjectName(QStringLiteral("forgetButton"));
            QPalette red = forget->palette();
            red.setColor(QPalette::ButtonText, QColor::fromRgbF(0.85f, 0.18f, 0.15f));
            forget->setPalette(red);
            forget->setEnabled(pane::forgetEnabled(s));
            connect(forget, &QPushButton::clicked, this, [this] { confirmForget(); });
            section->addRow(labelledRow(QString::fromUtf8(pane::kPairedLabel), {}, forget));
            return section;
        }
        auto* usb = pushButton(QString::fromUtf8(pane::kLinkOverUSB));
        usb->setObjectName(QStringLiteral("linkUSB"));
        usb->setEnabled(pane::linkOverUSBEnabled(s));
        connect(usb, &QPushButton::clicked, this, [this] { stick_.pairOverUSB(); });
        auto* bluetooth = pushButton(QString::fromUtf8(pane::kLinkOverBluetooth));
        bluetooth->setObjectName(QStringLiteral("linkBluetooth"));
        bluetooth->setEnabled(pane::linkOverBluetoothEnabled(s));
        connect(bluetooth, &QPushButton::clicked, this, [this] { openLinkSheet(); });
        auto* row = labelledRow(qs(pane::pairingLabel(s)), {}, line({usb, bluetooth}, 8));
        row->setObjectName(QStringLiteral("pairingRow"));
        // The two buttons leave the label little room: it wraps rather than widen the pane.
        row->findChild<QLabel*>()->setWordWrap(true);
        section->addRow(row);

        auto* footer = new QWidget;
        auto* column = new QVBoxLayout(footer);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        column->addWidget(footnote(QString::fromUtf8(pane::kPairingFooter)));
        if (pane::showsLearnMore(s)) {
            auto* learn = linkLabel(QString::fromUtf8(pane::kLearnMore), context_.stickPageURL,
                                    context_.openURL, 11);
            learn->setObjectName(QStringLiteral("learnMore"));
            column->addWidget(learn);
        }
        section->setFooter(footer);
        return section;
    }

    void confirmForget() {
        // The stick is forgotten only when runAlert returns true.
        if (context_.runAlert(
                {pane::kForgetQuestion, pane::kForgetDetail, pane::kForgetButton, "Cancel", true}))
            stick_.forgetStick();
    }

    void openLinkSheet() {
        // Pairing is started on every click, even when the sheet is already open; a second sheet
        // is never made.
        stick_.startBluetoothPairing();
        if (sheet_) return;
        sheet_ = new StickLinkSheetView(stick_, window());
        // The sheet deletes itself on close and sheet_ turns null, so the next click builds a
        // fresh one.
        sheet_->setAttribute(Qt::WA_DeleteOnClose);
        // However the sheet goes, linking ends with it.
        connect(sheet_, &QDialog::finished, this, [this] { stick_.cancelPairing(); });
        // open() shows the sheet window-modal and returns at once.
        sheet_->open();
    }

    StickPaneContext context_;
    accessory::StickPort& stick_;
    std::vector<std::string> outputs_;
    std::string shown_;
    QComboBox* picker_ = nullptr;
    QSlider* brightness_ = nullptr;
    Toggle* showOnConnect_ = nullptr;
    QPointer<StickLinkSheetView> sheet_;
};

} // namespace

PaneView* makeStickPane(StickPaneContext context) {
    return new StickPaneView(std::move(context));
}

} // namespace vvx::settings

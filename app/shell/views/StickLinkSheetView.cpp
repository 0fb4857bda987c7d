/*
 * Builds the Bluetooth linking sheet from the stick's view state and rebuilds it only when the
 * state's signature changes. refresh() reads the state and compares signatures. rebuild() swaps
 * the old content widget for a new one holding the title, the message or linked text, the code
 * with its two answer buttons, and the nearby list or a busy bar. Below these sit Try again and
 * Close. The buttons call back into the StickPort; Try again then refreshes the sheet itself.
 */
#include "app/shell/views/StickLinkSheetView.h"

#include "app/accessory/StickLinkSheet.h"
#include "app/shell/views/PaneViews.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vvx::settings {
namespace {

namespace sheet = accessory::StickLinkSheet;

// A nearby stick: its name, and the button that links it, on a faint rounded card.
class StickRow final : public QWidget {
  public:
    StickRow(const accessory::NearbyStick& stick, std::function<void()> link) {
        setObjectName(QStringLiteral("nearbyStick"));
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(10, 10, 10, 10);
        line->addWidget(styledLabel(qs(stick.name), 13, QFont::Medium, Qt::black));
        line->addStretch(1);
        auto* button = new QPushButton(QString::fromUtf8(sheet::kLink));
        connect(button, &QPushButton::clicked, this, [link = std::move(link)] { link(); });
        line->addWidget(button);
        // The list below spaces rows 8 pixels apart, so a row and the gap after it together take
        // kRowHeight.
        setFixedHeight(sheet::kRowHeight - 8);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        // Black at alpha 13 of 255 gives the faint card behind the row.
        painter.fillPath(shape, QColor(0, 0, 0, 13));
    }
};

// Word wrap lets long messages grow downward inside the sheet's fixed width.
QLabel* wrapping(const QString& text, int pixelSize, const QColor& colour) {
    auto* label = styledLabel(text, pixelSize, QFont::Normal, colour);
    label->setWordWrap(true);
    return label;
}

// The signature of everything the sheet shows, so that it is rebuilt only when that changes.
std::string signature(const accessory::StickViewState& s) {
    // Fields are joined by newlines, with each stick's id and name split by a tab. For example,
    // state 2, message "M", no code and one stick ("a", "B") give "2\nM\n\na\tB". A change to any
    // field not listed here never causes a rebuild.
    std::string key = std::to_string(static_cast<int>(s.pairing.state)) + "\n" +
                      s.bluetoothPairingMessage + "\n" + s.bluetoothPairingCode;
    for (const auto& stick : s.nearbySticks)
        key += "\n" + stick.id + "\t" + stick.name;
    return key;
}

} // namespace

// WindowModal blocks only the parent window. refresh() builds the first content at once, because
// content_ is still null.
StickLinkSheetView::StickLinkSheetView(accessory::StickPort& stick, QWidget* parent)
    : QDialog(parent), stick_(stick) {
    setObjectName(QStringLiteral("stickLinkSheet"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(246, 246, 246));
    setPalette(palette);
    setAutoFillBackground(true);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(24, 24, 24, 24);
    // The dialog takes its content's size hint, so its height follows each rebuild.
    column_->setSizeConstraint(QLayout::SetFixedSize);
    refresh();
}

void StickLinkSheetView::refresh() {
    const auto state = stick_.state();
    auto key = signature(state);
    // The first call always builds; later calls rebuild only when what is shown would differ.
    if (content_ && key == shown_) return;
    shown_ = std::move(key);
    rebuild(state);
}

void StickLinkSheetView::rebuild(const accessory::StickViewState& s) {
    if (content_) {
        // Its button may be the one being clicked: it goes once that is over.
        column_->removeWidget(content_);
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = new QWidget;
    // 440 minus 24-pixel margins on both sides leaves 392.
    content_->setFixedWidth(kWidth - 48);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);

    auto* title = new QWidget;
    auto* titleLine = new QHBoxLayout(title);
    titleLine->setContentsMargins(0, 0, 0, 0);
    titleLine->setSpacing(8);
    titleLine->addWidget(new SymbolView(sheet::kSymbol, 20, Qt::black));
    auto* titleText = styledLabel(qs(sheet::title(s)), 17, QFont::Bold, Qt::black);
    titleText->setObjectName(QStringLiteral("sheetTitle"));
    titleLine->addWidget(titleText, 1);
    stack->addWidget(title);

    // Once linked, the flow's message gives way to the fixed linked text.
    if (sheet::linked(s)) {
        stack->addWidget(wrapping(QString::fromUtf8(sheet::kLinkedText), 13, Qt::black));
    } else {
        auto* message = wrapping(qs(s.bluetoothPairingMessage), 13, secondaryText());
        message->setObjectName(QStringLiteral("sheetMessage"));
        stack->addWidget(message);
    }
    if (sheet::showsCode(s)) {
        auto* code = styledLabel(qs(s.bluetoothPairingCode), 28, QFont::Bold, Qt::black);
        code->setObjectName(QStringLiteral("sheetCode"));
        QFont spaced = code->font();
        // Four pixels between characters keeps the code easy to compare digit by digit with the
        // one shown on the other device.
        spaced.setLetterSpacing(QFont::AbsoluteSpacing, 4);
        code->setFont(spaced);
        auto* answer = new QWidget;
        auto* answerLine = new QHBoxLayout(answer);
        answerLine->setContentsMargins(0, 0, 0, 0);
        answerLine->addWidget(code);
        answerLine->addStretch(1);
        auto* differs = new QPushButton(QString::fromUtf8(sheet::kCodeDiffers));
        auto* matches = new QPushButton(QString::fromUtf8(sheet::kCodeMatches));
        // The two buttons tell the port whether the codes agree. The sheet then changes only when
        // a later refresh sees a new state.
        connect(differs, &QPushButton::clicked, this,
                [this] { stick_.answerBluetoothCode(false); });
        connect(matches, &QPushButton::clicked, this, [this] { stick_.answerBluetoothCode(true); });
        answerLine->addWidget(differs);
        answerLine->addWidget(matches);
        stack->addWidget(answer);
    }
    if (sheet::showsCandidates(s)) {
        if (s.nearbySticks.empty()) {
            // Range 0 to 0 makes an indeterminate busy bar, shown while no stick has been found
            // yet.
            auto* spinner = new QProgressBar;
            spinner->setObjectName(QStringLiteral("sheetSpinner"));
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedSize(120, 6);
            stack->addWidget(spinner);
        } else {
            auto* list = new QWidget;
            auto* rows = new QVBoxLayout(list);
            rows->setContentsMargins(0, 0, 0, 0);
            rows->setSpacing(8);
            for (const auto& nearby : s.nearbySticks)
                rows->addWidget(
                    new StickRow(nearby, [this, id = nearby.id] { stick_.linkNearbyStick(id); }));
            rows->addStretch(1);
            auto* scroll = new QScrollArea;
            scroll->setObjectName(QStringLiteral("sheetList"));
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            scroll->setWidget(list);
            scroll->viewport()->setAutoFillBackground(false);
            list->setAutoFillBackground(false);
            // The list's height comes from the stick count, and the vertical bar stays on whatever
            // that count is.
            scroll->setFixedHeight(sheet::listHeight(s.nearbySticks.size()));
            stack->addWidget(scroll);
        }
        auto* hint = wrapping(QString::fromUtf8(sheet::kHint), 12, secondaryText());
        hint->setObjectName(QStringLiteral("sheetHint"));
        stack->addWidget(hint);
    }

    auto* buttons = new QWidget;
    auto* buttonLine = new QHBoxLayout(buttons);
    buttonLine->setContentsMargins(0, 0, 0, 0);
    buttonLine->addStretch(1);
    if (sheet::showsTryAgain(s)) {
        auto* again = new QPushButton(QString::fromUtf8(sheet::kTryAgain));
        again->setObjectName(QStringLiteral("sheetTryAgain"));
        connect(again, &QPushButton::clicked, this, [this] {
            stick_.startBluetoothPairing();
            // The sheet refreshes at once instead of waiting for its owner. If the new state has
            // the same signature, nothing is rebuilt.
            refresh();
        });
        buttonLine->addWidget(again);
    }
    auto* close = new QPushButton(qs(sheet::closeTitle(s)));
    close->setObjectName(QStringLiteral("sheetClose"));
    // Close is the default button only in the linked state, so Enter confirms success there.
    close->setDefault(sheet::linked(s));
    // Every close goes through reject(), whatever state the linking is in.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttonLine->addWidget(close);
    stack->addWidget(buttons);
    column_->addWidget(content_);
}

} // namespace vvx::settings

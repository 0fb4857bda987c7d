/*
 * Builds the stick's card: a StickModelView showing the stick's screen, headline and detail text,
 * an optional progress bar with a percentage, a row of four chips, and a bottom row of buttons.
 * refresh takes everything from AccessoryCard's functions for one StickViewState and pushes it
 * into these widgets. setButtons rebuilds the buttons only when their list changes. Each button's
 * click hands its action to the perform callback given at construction. Chips and buttons paint
 * themselves in the card's accent colour or in translucent black.
 */
#include "app/accessory/views/AccessoryCardView.h"

#include "app/qtkit/Symbols.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vvx::accessory {
namespace {

// A default-constructed QFont keeps the application's default family; only the pixel size and
// weight are set here.
QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QColor black(double opacity) {
    return QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity));
}

// The label is returned without a parent; adding it to a layout hands it to that layout's widget.
QLabel* label(int pixelSize, QFont::Weight weight, const QColor& colour) {
    auto* text = new QLabel;
    text->setTextFormat(Qt::PlainText); // the stick's and the installer's words, never markup
    text->setFont(systemFont(pixelSize, weight));
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    text->setWordWrap(true);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, colour);
    text->setPalette(palette);
    return text;
}

// A symbol at the font's size followed by its text.
class SymbolLabel final : public QWidget {
  public:
    SymbolLabel(const char* symbol, const QString& text, const QColor& colour)
        : symbol_(symbol), text_(text), colour_(colour) {
        setFont(systemFont(12, QFont::Normal));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        // The width is a 14-pixel symbol, a 6-pixel gap and the text. The 18-pixel height leaves 2
        // pixels above and below the symbol.
        return {14 + 6 + fontMetrics().horizontalAdvance(text_), 18};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        settings::paintSymbol(painter, symbol_, QRectF(0, 2, 14, 14), colour_);
        painter.setPen(colour_);
        painter.drawText(QRectF(20, 0, width() - 20, height()), Qt::AlignVCenter, text_);
    }

  private:
    const char* symbol_;
    QString text_;
    QColor colour_;
};

} // namespace

QColor cardAccent() {
    static const QColor accent = QColor::fromRgbF(124.0f / 255, 58.0f / 255, 237.0f / 255);
    return accent;
}

ChipView::ChipView(QWidget* parent) : QWidget(parent) {
    setFont(systemFont(11, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ChipView::setChip(const AccessoryCard::Chip& chip) {
    // The comparison spares a relayout and repaint when refresh passes the chip it already shows.
    if (chip == chip_) return;
    chip_ = chip;
    updateGeometry();
    update();
}

QSize ChipView::sizeHint() const {
    const int text = fontMetrics().horizontalAdvance(QString::fromStdString(chip_.text));
    // The width is 9 padding, a 12-pixel symbol, a 5-pixel gap, the text and 9 padding. paintEvent
    // uses half the 26-pixel height as the corner radius, which gives a capsule.
    return {9 + 12 + 5 + text + 9, 6 + 14 + 6};
}

void ChipView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.fillPath(capsule, black(0.05));
    const QColor ink = chip_.tinted ? cardAccent() : black(0.7);
    settings::paintSymbol(painter, chip_.symbol, QRectF(9, (height() - 12) / 2.0, 12, 12), ink);
    painter.setPen(ink);
    painter.drawText(QRectF(9 + 12 + 5, 0, width() - 26, height()), Qt::AlignVCenter,
                     QString::fromStdString(chip_.text));
}

CardButton::CardButton(const QString& title, bool prominent, QWidget* parent)
    : QPushButton(title, parent), prominent_(prominent) {
    setFont(systemFont(13, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSize CardButton::sizeHint() const {
    // The hint is the text plus 12 pixels each side; the Expanding policy then lets buttons share
    // the row's width.
    return {fontMetrics().horizontalAdvance(text()) + 24, fontMetrics().height() + 22};
}

void CardButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Pressed buttons dim; buttons that can't be pressed fade further.
    painter.setOpacity(isDown() ? 0.75 : isEnabled() ? 1.0 : 0.45);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    if (prominent_) {
        // The gradient runs from a lightened accent at the top to the plain accent at the bottom.
        QLinearGradient fill(0, 0, 0, height());
        fill.setColorAt(0, cardAccent().lighter(112));
        fill.setColorAt(1, cardAccent());
        painter.fillPath(shape, fill);
    } else {
        painter.fillPath(shape, black(0.06));
    }
    painter.setPen(prominent_ ? QColor(Qt::white) : black(0.8));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

AccessoryCardView::AccessoryCardView(StickModelView::Clock clock, Perform perform, QWidget* parent)
    : QWidget(parent), perform_(std::move(perform)) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Added to the column, the model view becomes this card's child and is destroyed with it.
    model_ = new StickModelView(std::move(clock));
    column->addWidget(model_);

    auto* texts = new QWidget;
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(34, 0, 34, 0);
    textColumn->setSpacing(7);
    headline_ = label(21, QFont::Bold, Qt::black);
    headline_->setObjectName(QStringLiteral("headline"));
    detail_ = label(13, QFont::Normal, black(0.55));
    detail_->setObjectName(QStringLiteral("detail"));
    textColumn->addWidget(headline_);
    textColumn->addWidget(detail_);
    column->addWidget(texts);

    progress_ = new QWidget;
    auto* progressColumn = new QVBoxLayout(progress_);
    progressColumn->setContentsMargins(34, 14, 34, 0);
    progressColumn->setSpacing(5);
    bar_ = new QProgressBar;
    // A range of 0 to 1000 lets refresh map a 0–1 progress in thousandths. For example, 0.425
    // becomes 425.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    QPalette barPalette = bar_->palette();
    barPalette.setColor(QPalette::Highlight, cardAccent());
    bar_->setPalette(barPalette);
    percent_ = label(11, QFont::Medium, black(0.5));
    progressColumn->addWidget(bar_);
    progressColumn->addWidget(percent_);
    column->addWidget(progress_);

    chips_ = new QWidget;
    auto* chipRow = new QHBoxLayout(chips_);
    chipRow->setContentsMargins(16, 16, 16, 0);
    chipRow->setSpacing(8);
    chipRow->addStretch(1);
    // refresh fills these views by index, so it expects at most four chips.
    for (int i = 0; i < 4; ++i) {
        chipViews_.push_back(new ChipView);
        chipRow->addWidget(chipViews_.back());
    }
    chipRow->addStretch(1);
    column->addWidget(chips_);

    // The stretch pushes the button row to the bottom of the card.
    column->addStretch(1);

    auto* buttons = new QWidget;
    buttonRow_ = new QHBoxLayout(buttons);
    buttonRow_->setContentsMargins(28, 0, 28, 26);
    buttonRow_->setSpacing(10);
    keepConnected_ = new SymbolLabel(AccessoryCard::kKeepConnectedSymbol,
                                     QString::fromUtf8(AccessoryCard::kKeepConnected), black(0.5));
    // This label stays in the button row. buttons() keeps only CardButtons, so the label is never
    // removed with them.
    buttonRow_->addWidget(keepConnected_, 0, Qt::AlignCenter);
    column->addWidget(buttons);
}

std::vector<CardButton*> AccessoryCardView::buttons() const {
    std::vector<CardButton*> all;
    for (int i = 0; i < buttonRow_->count(); ++i)
        if (auto* button = qobject_cast<CardButton*>(buttonRow_->itemAt(i)->widget()))
            all.push_back(button);
    return all;
}

void AccessoryCardView::setButtons(const std::vector<AccessoryCard::Button>& buttons) {
    // buttonsBuilt_ makes the first call build the row even when the list equals the empty default
    // in shown_.
    if (buttonsBuilt_ && buttons == shown_) return;
    buttonsBuilt_ = true;
    shown_ = buttons;
    // The button being clicked may be among them: they go once its click is over.
    for (auto* old : this->buttons()) {
        buttonRow_->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    // The keep-connected note takes the place of buttons only when there are none.
    keepConnected_->setVisible(buttons.empty());
    for (const auto& b : buttons) {
        auto* button = new CardButton(QString::fromStdString(b.title), b.prominent);
        button->setEnabled(b.enabled);
        connect(button, &QPushButton::clicked, this,
                [this, action = b.action] { perform_(action); });
        buttonRow_->addWidget(button, 1);
    }
}

void AccessoryCardView::refresh(const StickViewState& state) {
    model_->setScreen(AccessoryCard::screenInputs(state));
    headline_->setText(QString::fromStdString(AccessoryCard::headline(state)));
    detail_->setText(QString::fromStdString(AccessoryCard::detail(state)));
    const auto percent = AccessoryCard::progressText(state);
    // The progress block is shown only when AccessoryCard provides a percentage text.
    progress_->setVisible(percent.has_value());
    if (percent) {
        bar_->setValue(static_cast<int>(state.firmwareSetup.progress * 1000));
        percent_->setText(QString::fromStdString(*percent));
    }
    const auto chips = AccessoryCard::chips(state);
    chips_->setVisible(chips.has_value());
    // When the chips are hidden, the chip views keep whatever they showed last.
    if (chips)
        for (std::size_t i = 0; i < chips->size(); ++i)
            chipViews_[i]->setChip((*chips)[i]);
    setButtons(AccessoryCard::buttons(state));
}

} // namespace vvx::accessory

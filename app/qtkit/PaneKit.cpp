/*
 * Building blocks for the settings pages: a scroll view, small painted widgets (symbol, status
 * dot, switch) and factories that return new, unparented labels, rows, sections and pages in one
 * style. They nest: labelledRow or switchRow rows go into a Section, Sections and footnotes go
 * into form(), and the form page goes into PaneView::setPage. Each widget is owned by whatever
 * layout or widget it is later added to.
 */
#include "app/qtkit/PaneKit.h"

#include "app/qtkit/Symbols.h"
#include "app/qtkit/WidgetPalette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vvx::settings {

// With the page resized to the viewport's width and no horizontal bar, wrapped labels wrap instead
// of scrolling. The viewport paints no background of its own, so the window's background shows
// through.
PaneView::PaneView() {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
}

// The page's background is turned off as well, otherwise it would cover the window behind.
// QScrollArea takes ownership of the page and deletes any page set before it.
void PaneView::setPage(QWidget* page) {
    page->setAutoFillBackground(false);
    setWidget(page);
}

// Black at alpha 128, about half opacity, so it shades whatever background lies behind.
QColor secondaryText() {
    return QColor(0, 0, 0, 128);
}

QColor accent() {
    // The application's violet, as in the popover, the menus and the set-up page.
    return app::palette::deepViolet;
}

void paintStickGlyph(QPainter& painter, const QRectF& rect, const QColor& colour) {
    const double w = rect.width(), h = rect.height();
    const double d = std::max(0.13 * w, 1.0);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    painter.setPen(QPen(colour, d));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(d / 2, d / 2, w - d, h - d), 0.22 * w, 0.22 * w);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(0.27 * w, 0.16 * h, 0.46 * w, 0.44 * h), 0.06 * w, 0.06 * w);
    painter.drawRoundedRect(QRectF(0.32 * w, 0.70 * h, 0.36 * w, 0.10 * h), 0.05 * h, 0.05 * h);
    painter.restore();
}

// Data and size are passed together, so the view doesn't need a terminating null. The size is cast
// to int for QString.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

SymbolView::SymbolView(const char* symbol, int size, const QColor& colour, int inset)
    : symbol_(symbol), colour_(colour), inset_(inset) {
    setFixedSize(size, size);
}

// The symbol fills the widget shrunk by inset_ on each side: size 18 with inset 2 gives a 14 × 14
// square at (2, 2). An unknown name just leaves the widget blank.
void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSymbol(painter, symbol_, QRectF(rect()).adjusted(inset_, inset_, -inset_, -inset_),
                colour_);
}

StatusDot::StatusDot() {
    setFixedSize(7, 7);
}

void StatusDot::setColour(const QColor& colour) {
    colour_ = colour;
    // Only schedules a repaint. paintEvent then fills the whole 7 × 7 square with a circle of the
    // new colour.
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    painter.drawEllipse(QRectF(rect()));
}

// The colour goes in through the WindowText role of the palette, and the font through pixel size,
// so neither depends on the screen's DPI setting.
QLabel* styledLabel(const QString& content, int pixelSize, QFont::Weight weight,
                    const QColor& colour) {
    auto* label = new QLabel(content);
    // Labels carry names and messages from outside (the stick, servers, devices): never markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// The address is HTML-escaped before it goes into href; the title is inserted as given. The label
// then switches from styledLabel's plain text to rich text. On a click, linkActivated hands back
// the href, which is passed to open as UTF-8.
QLabel* linkLabel(const QString& title, const std::string& url,
                  const std::function<void(const std::string&)>& open, int pixelSize) {
    auto* link = styledLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                                 .arg(QString::fromStdString(url).toHtmlEscaped(), title),
                             pixelSize, QFont::Normal, Qt::black);
    link->setTextFormat(Qt::RichText); // our own title, and the address escaped
    // Mouse only: the link can't take keyboard focus, and the text can't be selected.
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    QObject::connect(link, &QLabel::linkActivated, link,
                     [open](const QString& address) { open(address.toStdString()); });
    return link;
}

// The size is fixed to its own size hint, so layouts never stretch the switch.
Toggle::Toggle(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("toggle"));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

// The track is inset by 1 px and rounded to its full height. The knob is the track's height minus
// 4 and sits 2 px inside it, at the right when checked. With a 40 × 24 widget the track is 38 × 22
// and the knob 18, at x = 19 checked and x = 3 unchecked. When disabled, the fill's alpha is
// scaled by 0.45 and the knob turns off-white.
void Toggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = isChecked() ? accent() : QColor(0, 0, 0, 40);
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.45f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(isEnabled() ? QColor(Qt::white) : QColor(250, 250, 250));
    painter.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

// outer_ stacks the white rounded box holding the rows, then any footer, 6 px apart. The style
// sheet selects the box by its object name, so the rows inside don't inherit its border or radius.
Section::Section(QWidget* parent) : QWidget(parent), box_(new QFrame), rows_(new QVBoxLayout) {
    outer_ = new QVBoxLayout(this);
    outer_->setContentsMargins(0, 0, 0, 0);
    outer_->setSpacing(6);
    box_->setObjectName(QStringLiteral("sectionBox"));
    box_->setStyleSheet(QStringLiteral("#sectionBox { background: white; border: 1px solid "
                                       "rgba(0,0,0,22); border-radius: 8px; }"));
    rows_->setContentsMargins(10, 2, 10, 2);
    rows_->setSpacing(0);
    box_->setLayout(rows_);
    outer_->addWidget(box_);
}

// A 1 px divider goes before every row except the first, so dividers only ever sit between rows.
void Section::addRow(QWidget* row) {
    if (rows_->count() > 0) {
        auto* divider = new QFrame;
        divider->setFixedHeight(1);
        divider->setStyleSheet(QStringLiteral("background: rgba(0,0,0,18);"));
        rows_->addWidget(divider);
    }
    rows_->addWidget(row);
}

void Section::setFooter(QWidget* footer) {
    // The 10 px side margins line the footer up with the rows, whose layout also has 10 px
    // margins. Each call adds one more footer below the box.
    footer->setContentsMargins(10, 0, 10, 0);
    outer_->addWidget(footer);
}

// The label column has stretch 1, so it takes all the spare width and pushes the control to the
// right edge, centred vertically. The description is optional and wraps; its object name lets it
// be found later. A null control gives a row with labels only.
QWidget* labelledRow(const QString& title, const QString& description, QWidget* control) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 8);
    line->setSpacing(12);
    auto* labels = new QVBoxLayout;
    labels->setSpacing(2);
    labels->addWidget(styledLabel(title, 13, QFont::Normal, Qt::black));
    if (!description.isEmpty()) {
        auto* detail = styledLabel(description, 11, QFont::Normal, secondaryText());
        detail->setObjectName(QStringLiteral("description"));
        detail->setWordWrap(true);
        labels->addWidget(detail);
    }
    line->addLayout(labels, 1);
    if (control) line->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

// The new switch comes back through toggle so that the caller can connect to it. Its accessible
// name is the row's title, because the switch itself shows no text.
QWidget* switchRow(const QString& title, const QString& description, Toggle** toggle) {
    *toggle = new Toggle;
    (*toggle)->setAccessibleName(title);
    return labelledRow(title, description, *toggle);
}

QLabel* footnote(const QString& content) {
    auto* label = styledLabel(content, 11, QFont::Normal, secondaryText());
    label->setWordWrap(true);
    return label;
}

QWidget* bullet(const char* symbol, const QString& content) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 6, 0, 6);
    line->setSpacing(10);
    line->addWidget(new SymbolView(symbol, 18, secondaryText(), 2), 0, Qt::AlignTop);
    auto* label = styledLabel(content, 13, QFont::Normal, Qt::black);
    label->setWordWrap(true);
    line->addWidget(label, 1);
    return row;
}

QPushButton* pushButton(const QString& title) {
    auto* button = new QPushButton(title);
    const QSize hint = button->sizeHint();
    // The width is 20 px wider than Qt's hint, and the height is at least 26 px.
    button->setMinimumSize(hint.width() + 20, std::max(hint.height(), 26));
    return button;
}

QWidget* form(std::initializer_list<QWidget*> parts) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 10, 20, 20);
    column->setSpacing(18);
    for (QWidget* part : parts)
        column->addWidget(part);
    // The trailing stretch keeps the parts packed at the top when the page is taller than its
    // content.
    column->addStretch(1);
    return page;
}

} // namespace vvx::settings

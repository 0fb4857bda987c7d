#include "app/shell/AppVersion.h"
#include "app/shell/SettingsTexts.h"
#include "app/shell/views/PaneContext.h"
#include "app/shell/views/PaneViews.h"

#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <vector>

namespace vvx::settings {
namespace {

namespace texts = shell::texts;

// Every identity line is centred horizontally in the column.
QLabel* line(const QString& content, int pixelSize, QFont::Weight weight, const QColor& colour) {
    auto* label = styledLabel(content, pixelSize, weight, colour);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// Whether the credits ask for a fixed-pitch run (<pre>, <code>, a monospace family): what they
// ask for, not what the machine's fonts make of it (a "monospace" that fontconfig resolves to a
// font without fixed pitch is still the licence text).
bool asksForFixedPitch(const QTextCharFormat& format) {
    // An explicit fixed-pitch flag settles it at once; otherwise the family names decide.
    if (format.fontFixedPitch()) return true;
    const QFont font = format.font();
    QStringList families = font.families();
    // A format may carry one family rather than a list, so that single family is checked.
    if (families.isEmpty()) families.append(font.family());
    const QStringList fixed{QStringLiteral("monospace"), QStringLiteral("courier"),
                            QStringLiteral("courier new")};
    return std::any_of(families.begin(), families.end(), [&](const QString& family) {
        // Case and surrounding spaces are ignored, so " Courier New " matches.
        return fixed.contains(family.trimmed().toLower());
    });
}

// The credits in the pane's typeface and text colour whatever the file says, with fixed-pitch
// runs (the licence texts) in the system's monospaced font at 8 pixels, wrapped at the box's
// width: the box scrolls one way only.
void restyleCredits(QTextDocument& document, const QColor& text, const QString& family) {
    // A regular-weight system fixed font at 8 pixels, built once per call and given to every
    // fixed-pitch run.
    const QFont mono = [] {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(8);
        font.setWeight(QFont::Normal);
        return font;
    }();
    // Read every run before changing any: a change merges and splits the runs being read.
    struct Run {
        int from, to;
        QTextCharFormat format;
    };
    // Each run records its span and the finished format it should receive.
    std::vector<Run> runs;
    // Preformatted blocks are remembered so their no-wrap flag can be lifted after the character
    // formats are applied.
    std::vector<QTextBlock> unbroken;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A licence is preformatted text: fixed-pitch, whatever font the file names for it.
        const bool licence = block.blockFormat().nonBreakableLines();
        if (licence) unbroken.push_back(block);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // An invalid fragment has no span to restyle.
            if (!fragment.isValid()) continue;
            QTextCharFormat format = fragment.charFormat();
            // The foreground is overwritten on every run, so colours from the file are dropped.
            format.setForeground(text);
            if (licence || asksForFixedPitch(format))
                format.setFont(mono);
            else
                format.setFontFamilies(QStringList{family});
            runs.push_back({fragment.position(), fragment.position() + fragment.length(), format});
        }
    }
    QTextCursor cursor(&document);
    // Character formatting adds or removes no characters, so the recorded positions remain valid
    // while the runs are applied in order.
    for (const Run& run : runs) {
        cursor.setPosition(run.from);
        cursor.setPosition(run.to, QTextCursor::KeepAnchor);
        cursor.setCharFormat(run.format);
    }
    for (const QTextBlock& block : unbroken) {
        QTextBlockFormat wrapping = block.blockFormat();
        // Lifting the no-wrap flag lets licence text wrap at the box width, as the horizontal
        // scroll bar is always off.
        wrapping.setNonBreakableLines(false);
        QTextCursor(block).setBlockFormat(wrapping);
    }
}

QWidget* creditsView(const std::optional<std::filesystem::path>& file) {
    auto* view = new QTextBrowser;
    view->setObjectName(QStringLiteral("credits"));
    // Fixed at 200 pixels high: longer credits scroll vertically inside the box.
    view->setFixedHeight(200);
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setOpenExternalLinks(true);
    view->setStyleSheet(
        QStringLiteral("QTextBrowser { padding: 10px 12px; background: transparent; }"));
    // With no file, QFile gets an empty name and is never opened, because the open is guarded by
    // file.
    QFile credits(file ? QString::fromStdString(file->string()) : QString());
    if (file && credits.open(QIODevice::ReadOnly)) {
        view->setHtml(QString::fromUtf8(credits.readAll()));
        // Restyled with black text and the browser's own font family.
        restyleCredits(*view->document(), Qt::black, view->font().family());
    } else {
        view->setPlainText(texts::kNoCredits);
    }
    // A zero margin leaves the stylesheet's 10 by 12 pixel padding as the only space around the
    // text.
    view->document()->setDocumentMargin(0);
    return view;
}

class AboutPaneView final : public PaneView {
  public:
    explicit AboutPaneView(PaneContext& context) {
        setObjectName(QStringLiteral("aboutPane"));
        auto* identity = new Section;
        auto* column = new QWidget;
        auto* stack = new QVBoxLayout(column);
        stack->setContentsMargins(0, 8, 0, 8);
        stack->setSpacing(6);
        auto* icon = new QLabel;
        // Scaled to 72 by 72 whatever the icon's aspect ratio, matching the label's fixed size.
        icon->setPixmap(QPixmap::fromImage(
            context.appIcon.scaled(72, 72, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        icon->setFixedSize(72, 72);
        stack->addWidget(icon, 0, Qt::AlignHCenter);
        stack->addWidget(line(texts::kProduct, 17, QFont::Bold, Qt::black));
        stack->addWidget(line(QString::fromStdString(shell::versionCaption()), 12, QFont::Normal,
                              secondaryText()));
        stack->addWidget(line(QString::fromStdString(shell::appCopyright()), 12, QFont::Normal,
                              secondaryText()));
        auto* links = new QWidget;
        auto* linkLine = new QHBoxLayout(links);
        linkLine->setContentsMargins(0, 0, 0, 0);
        linkLine->setSpacing(12);
        linkLine->addStretch(1);
        // Both links sit on one row between two equal stretches, which centres them.
        for (const auto& [title, url] : {std::pair{texts::kTermsOfUse, context.termsURL},
                                         std::pair{texts::kPrivacyPolicy, context.privacyURL}}) {
            auto* link = linkLabel(QString::fromUtf8(title), url, context.openURL, 12);
            linkLine->addWidget(link);
        }
        linkLine->addStretch(1);
        stack->addWidget(links);
        identity->addRow(column);

        auto* header = footnote(texts::kAcknowledgements);
        header->setContentsMargins(10, 0, 0, 0);
        auto* credits = new Section;
        credits->addRow(creditsView(context.credits));
        auto* creditsGroup = new QWidget;
        auto* creditsColumn = new QVBoxLayout(creditsGroup);
        creditsColumn->setContentsMargins(0, 0, 0, 0);
        creditsColumn->setSpacing(6);
        creditsColumn->addWidget(header);
        creditsColumn->addWidget(credits);
        // The page shows the identity section first, then the credits group.
        setPage(form({identity, creditsGroup}));
    }
};

} // namespace

// Returns a new pane with no parent; the caller takes ownership of it.
PaneView* makeAboutPane(PaneContext& context) {
    return new AboutPaneView(context);
}

} // namespace vvx::settings

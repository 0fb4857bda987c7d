/*
 * Shows the feedback pane: a message editor, an email field, a switch for including details, and a
 * footer with the result, a busy bar and the send button. Edits write straight into
 * shell::FeedbackPane's fields, and the button or Ctrl+Return calls its send. The pane reports
 * back through onChange, which runs finished; sync then sets the glyph, result text, busy bar and
 * button from the pane's state.
 */
#include "app/qtkit/Symbols.h"
#include "app/shell/SettingsTexts.h"
#include "app/shell/views/PaneContext.h"
#include "app/shell/views/PaneViews.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

namespace vvx::settings {
namespace {

namespace texts = shell::texts;

// The result line's symbol: a green check or an orange warning.
class ResultGlyph final : public QWidget {
  public:
    // Fixed at 14 by 14 so it sits beside one line of footnote text.
    ResultGlyph() { setFixedSize(14, 14); }
    void setSent(bool sent) {
        sent_ = sent;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (sent_)
            paintSymbol(painter, "checkmark.circle.fill", QRectF(rect()),
                        QColor::fromRgbF(0.2f, 0.78f, 0.35f));
        else
            paintSymbol(painter, "exclamationmark.triangle.fill", QRectF(rect()),
                        QColor::fromRgbF(1.0f, 0.58f, 0.0f));
    }

  private:
    // Starts as the check; sync sets it from each result.
    bool sent_ = true;
};

class FeedbackPaneView final : public PaneView {
  public:
    explicit FeedbackPaneView(PaneContext& context) : pane_(context.sendFeedback) {
        setObjectName(QStringLiteral("feedbackPane"));
        message_ = new QPlainTextEdit;
        message_->setObjectName(QStringLiteral("message"));
        message_->setPlaceholderText(texts::kFeedbackPlaceholder);
        message_->setMinimumHeight(120);
        message_->setFrameShape(QFrame::NoFrame);
        QFont font = message_->font();
        font.setPixelSize(13);
        message_->setFont(font);
        email_ = new QLineEdit;
        email_->setObjectName(QStringLiteral("email"));
        email_->setPlaceholderText(texts::kEmailPrompt);
        email_->setMinimumWidth(260);
        auto* writing = new Section;
        writing->addRow(message_);
        writing->addRow(labelledRow(texts::kEmail, {}, email_));

        auto* details = new Section;
        details->addRow(switchRow(texts::kIncludeDetails,
                                  QString::fromStdString(context.feedbackPreview), &details_));
        details_->setChecked(pane_.includeDetails);

        auto* footer = new QWidget;
        auto* line = new QHBoxLayout(footer);
        line->setContentsMargins(0, 4, 0, 0);
        glyph_ = new ResultGlyph;
        resultText_ = footnote(texts::kFeedbackNote);
        resultText_->setObjectName(QStringLiteral("result"));
        progress_ = new QProgressBar;
        // A 0 to 0 range makes the bar an indeterminate busy indicator.
        progress_->setRange(0, 0);
        progress_->setFixedSize(60, 8);
        progress_->setTextVisible(false);
        send_ = pushButton(texts::kSendFeedback);
        send_->setObjectName(QStringLiteral("send"));
        send_->setDefault(true);
        line->addWidget(glyph_, 0, Qt::AlignVCenter);
        line->addWidget(resultText_, 1);
        line->addWidget(progress_);
        line->addWidget(send_);
        details->setFooter(footer);

        setPage(form({paneHero(shell::SettingsPane::feedback), writing, details}));

        // Only a message edit re-syncs, so the send button's enabled state follows the message;
        // the email and the details switch just store their values.
        connect(message_, &QPlainTextEdit::textChanged, this, [this] {
            pane_.message = message_->toPlainText().toStdString();
            sync();
        });
        connect(email_, &QLineEdit::textChanged, this,
                [this](const QString& text) { pane_.email = text.toStdString(); });
        connect(details_, &Toggle::clicked, this, [this](bool on) { pane_.includeDetails = on; });
        connect(send_, &QPushButton::clicked, this, [this] { pane_.send(); });
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
        // Ctrl+Return calls the same send as the button, whether or not the button is enabled.
        connect(shortcut, &QShortcut::activated, this, [this] { pane_.send(); });
        pane_.onChange = [this] { finished(); };
        sync();
        // A pane left within the delay is hidden but not yet deleted: it must not take the focus
        // from the one shown now.
        QTimer::singleShot(150, message_, [editor = message_] {
            if (editor->isVisible()) editor->setFocus();
        });
    }

  private:
    void finished() {
        // A successful send empties the message; the editor follows.
        if (pane_.message.empty() && !message_->toPlainText().isEmpty()) message_->clear();
        sync();
    }

    void sync() {
        const auto& result = pane_.result();
        // The glyph shows only once a send has a result; before that the line holds the default
        // note.
        glyph_->setVisible(result.has_value());
        if (result) glyph_->setSent(result->sent);
        resultText_->setText(result ? QString::fromStdString(result->text)
                                    : QString::fromUtf8(texts::kFeedbackNote));
        QPalette palette = resultText_->palette();
        // A result reads in black; the default note keeps the secondary colour.
        palette.setColor(QPalette::WindowText, result ? QColor(Qt::black) : secondaryText());
        resultText_->setPalette(palette);
        // The busy bar is visible only while a send is in progress.
        progress_->setVisible(pane_.sending());
        send_->setEnabled(pane_.canSend());
    }

    shell::FeedbackPane pane_;
    QPlainTextEdit* message_ = nullptr;
    QLineEdit* email_ = nullptr;
    Toggle* details_ = nullptr;
    ResultGlyph* glyph_ = nullptr;
    QLabel* resultText_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* send_ = nullptr;
};

} // namespace

PaneView* makeFeedbackPane(PaneContext& context) {
    return new FeedbackPaneView(context);
}

} // namespace vvx::settings

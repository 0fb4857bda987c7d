/*
 * Shows the audio settings pane: the echo cancellation switch, the source picker and the virtual
 * microphone's status with its two buttons. Every value shown comes from shell::AudioPane through
 * sync, which runs at construction, after the echo switch is flipped and on each modelChanged.
 * options_ mirrors the picker's entries, but a separator sits after the first entry when there are
 * more, so combo rows and option indices differ from the third row on.
 */
#include "app/shell/AudioPane.h"
#include "app/shell/SettingsTexts.h"
#include "app/shell/views/PaneContext.h"
#include "app/shell/views/PaneViews.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace vvx::settings {
namespace {

namespace texts = shell::texts;

// Red and orange have their own colours; green, and any value outside the switch, end as green.
QColor toneColour(shell::AudioPane::DriverTone tone) {
    switch (tone) {
    case shell::AudioPane::DriverTone::red:
        return QColor::fromRgbF(1.0f, 0.23f, 0.19f);
    case shell::AudioPane::DriverTone::orange:
        return QColor::fromRgbF(1.0f, 0.58f, 0.0f);
    case shell::AudioPane::DriverTone::green:
        break;
    }
    return QColor::fromRgbF(0.2f, 0.78f, 0.35f);
}

class AudioPaneView final : public PaneView {
  public:
    explicit AudioPaneView(PaneContext& context) : pane_(context.model) {
        setObjectName(QStringLiteral("audioPane"));
        auto* echo = new Section;
        echo->addRow(switchRow(texts::kEchoCancellation, texts::kEchoCancellationDetail, &echo_));

        source_ = new QComboBox;
        source_->setObjectName(QStringLiteral("sourcePicker"));
        source_->setMinimumWidth(200);
        auto* source = new Section;
        source->addRow(labelledRow(texts::kSource, {}, source_));
        source->setFooter(footnote(QString::fromStdString(shell::AudioPane::meetingAppHint())));

        auto* status = new QWidget;
        auto* statusLine = new QHBoxLayout(status);
        statusLine->setContentsMargins(0, 0, 0, 0);
        statusLine->setSpacing(6);
        dot_ = new StatusDot;
        statusText_ = new QLabel;
        statusText_->setObjectName(QStringLiteral("driverStatus"));
        statusLine->addWidget(dot_, 0, Qt::AlignVCenter);
        statusLine->addWidget(statusText_);
        auto* driver = new Section;
        driver->addRow(
            labelledRow(QString::fromStdString(shell::AudioPane::microphoneLabel()), {}, status));
        auto* buttons = new QWidget;
        auto* buttonLine = new QHBoxLayout(buttons);
        buttonLine->setContentsMargins(0, 4, 0, 0);
        buttonLine->addStretch(1);
        auto* sound = pushButton(texts::kSoundSettings);
        auto* setup = pushButton(texts::kRunSetupAgain);
        buttonLine->addWidget(sound);
        buttonLine->addWidget(setup);
        driver->setFooter(buttons);

        setPage(form({paneHero(shell::SettingsPane::audio), echo, source, driver}));
        connect(sound, &QPushButton::clicked, this, [open = context.openSoundSettings] { open(); });
        connect(setup, &QPushButton::clicked, this, [run = context.runSetup] { run(); });
        connect(echo_, &Toggle::clicked, this, [this](bool on) {
            pane_.setEchoCancellation(on);
            // Synced at once so the switch shows what the model kept, not only what was clicked.
            sync();
        });
        connect(source_, &QComboBox::activated, this, [this](int index) {
            // at() throws if a row maps past the options list.
            const auto& option = options_.at(optionIndex(index));
            pane_.choose(option.tag);
        });
        sync();
    }

    void modelChanged() override { sync(); }

  private:
    // The combo box holds a divider after Automatic when there are microphones.
    std::size_t optionIndex(int comboIndex) const {
        const auto index = static_cast<std::size_t>(comboIndex);
        // Example: options Automatic, Mic A, Mic B give rows 0 Automatic, 1 separator, 2 Mic A, 3
        // Mic B; row 3 maps to option 2, row 0 to option 0. With a single option there is no
        // separator and the row is the index.
        return index >= 2 && options_.size() > 1 ? index - 1 : index;
    }

    void sync() {
        echo_->setChecked(pane_.echoCancellation());
        // The list is rebuilt only when it changed, so an open list stays open.
        auto options = pane_.sourceOptions();
        // An empty combo is rebuilt even when the options compare equal, which covers the first
        // sync.
        if (options != options_ || source_->count() == 0) {
            options_ = std::move(options);
            source_->clear();
            for (std::size_t i = 0; i < options_.size(); ++i) {
                if (i == 1) source_->insertSeparator(source_->count());
                source_->addItem(QString::fromStdString(options_[i].label));
            }
        }
        const auto selection = pane_.selection();
        int selected = 0;
        // The search starts at option 1 and a match at option i is combo row i + 1 (past the
        // separator); with no selection or no match row 0, the first option, stays selected.
        for (std::size_t i = 1; selection && i < options_.size() && selected == 0; ++i)
            if (options_[i].tag == selection) selected = static_cast<int>(i) + 1;
        source_->setCurrentIndex(selected);
        const auto status = pane_.driverStatus();
        dot_->setColour(toneColour(status.tone));
        const QString text = QString::fromUtf8(status.text);
        statusText_->setText(text);
        // The row keeps the width it had when first laid out unless its layout is told the
        // status line now needs another.
        statusText_->setMinimumWidth(statusText_->fontMetrics().horizontalAdvance(text) + 1);
        statusText_->parentWidget()->layout()->invalidate();
        statusText_->parentWidget()->setMinimumWidth(
            statusText_->parentWidget()->layout()->minimumSize().width());
    }

    shell::AudioPane pane_;
    std::vector<shell::AudioPane::Option> options_;
    Toggle* echo_ = nullptr;
    QComboBox* source_ = nullptr;
    StatusDot* dot_ = nullptr;
    QLabel* statusText_ = nullptr;
};

} // namespace

PaneView* makeAudioPane(PaneContext& context) {
    return new AudioPaneView(context);
}

} // namespace vvx::settings

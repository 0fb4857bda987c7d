#pragma once
// The stick card: the live 3-D stick, the headline and detail, the installation's progress,
// the status chips and the row of buttons, all redrawn from the stick's state on refresh().

#include "app/accessory/AccessoryCard.h"
#include "app/accessory/views/StickModelView.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;

namespace vvx::accessory {

// The card's accent: sRGB 124, 58, 237.
QColor cardAccent();

// A symbol and a short text in a faint capsule.
class ChipView final : public QWidget {
  public:
    explicit ChipView(QWidget* parent = nullptr);
    void setChip(const AccessoryCard::Chip& chip);
    const AccessoryCard::Chip& chip() const { return chip_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    AccessoryCard::Chip chip_{"", "", false};
};

// A full-width rounded button, filled with the accent when prominent.
class CardButton final : public QPushButton {
    Q_OBJECT

  public:
    CardButton(const QString& title, bool prominent, QWidget* parent = nullptr);
    bool prominent() const { return prominent_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool prominent_;
};

class AccessoryCardView final : public QWidget {
  public:
    // Runs the button's action; the window knows how to close and open the settings.
    using Perform = std::function<void(AccessoryCard::Action)>;

    AccessoryCardView(StickModelView::Clock clock, Perform perform, QWidget* parent = nullptr);

    void refresh(const StickViewState& state);
    StickModelView* model() const { return model_; }
    QLabel* headline() const { return headline_; }
    QLabel* detail() const { return detail_; }
    QWidget* progress() const { return progress_; }
    QWidget* chips() const { return chips_; }
    std::vector<CardButton*> buttons() const;
    QWidget* keepConnected() const { return keepConnected_; }

  private:
    void setButtons(const std::vector<AccessoryCard::Button>& buttons);

    Perform perform_;
    StickModelView* model_;
    QLabel* headline_;
    QLabel* detail_;
    QWidget* progress_;
    QProgressBar* bar_;
    QLabel* percent_;
    QWidget* chips_;
    std::vector<ChipView*> chipViews_;
    QHBoxLayout* buttonRow_;
    QWidget* keepConnected_;
    std::vector<AccessoryCard::Button> shown_;
    bool buttonsBuilt_ = false;
};

} // namespace vvx::accessory

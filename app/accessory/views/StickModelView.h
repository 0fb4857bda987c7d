#pragma once
// The stick as a lit 3-D model whose screen shows, live, what the real stick would show: the
// model is projected and shaded by StickModel and filled here with QPainter; the screen is
// redrawn by StickScreen 15 times a second and mapped onto the model's screen pixel for pixel.

#include "app/accessory/screen/StickScreen.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace vvx::accessory {

class StickModelView final : public QWidget {
  public:
    // Milliseconds on a steady clock.
    using Clock = std::function<std::int64_t()>;
    static constexpr int kHeight = 280;

    explicit StickModelView(Clock nowMs = steadyMilliseconds(), QWidget* parent = nullptr);

    // What the screen shows from the next refresh on.
    void setScreen(const StickScreen::Inputs& inputs) { screen_ = inputs; }
    // A new count replays the entrance: the stick fades in, grows and turns once, and its
    // screen boots again. Until the first one the stick is hidden.
    void setEntrance(int count);
    // Draws the screen for the current inputs now (the timer does this 15 times a second).
    void refreshScreen();
    const QImage& screenImage() const { return image_; }

    static Clock steadyMilliseconds();

  protected:
    void paintEvent(QPaintEvent* event) override;
    // The screen is drawn only while it can be seen.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    Clock now_;
    StickScreen renderer_;
    StickScreen::Inputs screen_;
    int entrance_ = -1;
    std::int64_t entranceStart_ = 0;
    QImage image_;
    QTimer refresh_;
    QTimer motion_;
};

} // namespace vvx::accessory

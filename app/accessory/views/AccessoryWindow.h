#pragma once
// The stick window: a small floating window with the stick card, the application's answer to
// the stick manager's request for attention. It fades in (and the stick's entrance replays)
// each time it comes up from hidden, closes itself 7 s after it was shown unless the stick still
// needs the user or the pointer rests on it, and refuses to close while firmware is written.
//
// Hiding it is seen by the desktop's window watch, which then applies the task-bar rule with
// this window left out.

#include "app/accessory/StickViewState.h"
#include "app/accessory/views/AccessoryCardView.h"

#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>

namespace vvx::accessory {

class AccessoryWindow {
  public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 520;
    static constexpr int kAutoCloseMs = 7000;

    struct Hooks {
        // Opens the settings on the Stick pane.
        std::function<void()> openSettings;
        // Where the pointer is on the screen.
        std::function<QPoint()> pointer;
        StickModelView::Clock clock = StickModelView::steadyMilliseconds();
    };
    AccessoryWindow(StickPort& stick, Hooks hooks);
    ~AccessoryWindow();
    AccessoryWindow(const AccessoryWindow&) = delete;
    AccessoryWindow& operator=(const AccessoryWindow&) = delete;

    void show();
    // The stick's state or the protection changed.
    void refresh();

    // Absent until the first show.
    QWidget* window() const;
    AccessoryCardView* card() const { return card_; }
    int entranceCount() const { return entrance_; }
    // When the 7 s are over (the timer calls it).
    void autoCloseFired();
    bool autoClosePending() const { return autoClose_.isActive(); }

  private:
    class Frame;
    void makeWindow();
    void perform(AccessoryCard::Action action);
    void fadeOut();

    StickPort& stick_;
    Hooks hooks_;
    std::unique_ptr<Frame> window_;
    AccessoryCardView* card_ = nullptr;
    int entrance_ = 0;
    QTimer autoClose_;
    QVariantAnimation fade_;
};

} // namespace vvx::accessory

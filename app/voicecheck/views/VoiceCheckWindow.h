#pragma once
// The floating Voice Check window: a frameless tool window that stays on top and does not take
// the focus when shown, with a dark translucent card holding the pane and the live view above
// it, resize edges around it, and short animations to open, close and go to the task bar. It
// remembers its frame in the settings and comes back on a screen that exists.

#include "app/voicecheck/VoiceCheckFeed.h"
#include "app/voicecheck/WindowGeometry.h"
#include "platform/settings/SettingsStore.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace vvx::voicecheck::views {

class ResizeEdges;
class VoiceCheckLiveView;
class VoiceCheckPane;

class VoiceCheckWindow final : public QWidget {
  public:
    struct Hooks {
        std::function<void()> onClose, onMinimize;
        // Seconds on a steady clock, for the animations; the feed's clock, for the live view.
        std::function<double()> now, feedNow;
    };
    VoiceCheckWindow(VoiceCheckFeed& feed, platform::SettingsStore& settings, Hooks hooks);

    void show(WindowMotion motion);
    void hide(WindowMotion motion, std::function<void()> completion);
    // A PNG of the window's content with the live parts; failures are silent.
    void snapshot(const QString& path);

    ui::Rect home() const { return home_; }
    VoiceCheckLiveView& live() { return *live_; }
    VoiceCheckPane& pane() { return *pane_; }
    // Runs the current animation to `now` (the frame timer calls it).
    void advance();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Running {
        WindowAnimation animation;
        double start;
        std::function<void()> done;
    };
    void drag(WindowDrag phase);
    void saveFrame();
    void setFrame(const ui::Rect& frame);
    ui::Rect frame() const;
    std::vector<ui::Rect> screens() const;
    void run(WindowAnimation animation, std::function<void()> done);
    void settle();

    VoiceCheckFeed& feed_;
    platform::SettingsStore& settings_;
    Hooks hooks_;
    ui::Rect home_;
    std::optional<std::pair<QPointF, QPoint>> dragStart_; // mouse, window origin
    VoiceCheckPane* pane_ = nullptr;
    VoiceCheckLiveView* live_ = nullptr;
    ResizeEdges* edges_ = nullptr;
    QTimer frames_;
    std::optional<Running> running_;
};

} // namespace vvx::voicecheck::views

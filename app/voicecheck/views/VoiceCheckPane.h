#pragma once
// The static content of the Voice Check window: the verdict headline, the two window lights,
// the lean row's and the history's frames with the key, and the window's thin border. It leaves
// the animated parts to the live view lying over it and reports their areas after each layout;
// a drag anywhere on its surface moves the window.

#include "app/motion/AnimatedValue.h"
#include "app/voicecheck/PaneLayout.h"
#include "app/voicecheck/VoiceCheckFeed.h"
#include "app/voicecheck/WindowGeometry.h"

#include <QFont>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace vvx::voicecheck::views {

class VoiceCheckPane final : public QWidget {
  public:
    struct Actions {
        std::function<void()> close, minimize;
        std::function<void(WindowDrag)> drag;
        std::function<void(const LiveParts&)> onParts;
    };
    VoiceCheckPane(VoiceCheckFeed& feed, Actions actions, QWidget* parent = nullptr);
    ~VoiceCheckPane() override;

    const PaneLayout& layout() const { return layout_; }
    // The lean row as one accessible element ("Voice", its value "Human", "AI" or "Unsure").
    const QWidget& leanRow() const { return *leanRow_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

  private:
    enum class Light { close, minimize };
    void relayout();
    std::optional<Light> lightAt(QPointF at) const;
    void setMarked(bool marked);
    void animate();
    double now() const;
    void paintTitle(QPainter& p, double t);
    void paintLights(QPainter& p, double t) const;

    VoiceCheckFeed& feed_;
    Actions actions_;
    PaneLayout layout_;
    std::vector<std::uint64_t> observations_;
    QFont titleFont_;
    QTimer frames_;
    // Stand-ins for assistive technology over the painted lean row and history.
    QWidget* leanRow_;
    QWidget* history_;

    bool hovering_ = false, marked_ = false;
    ui::AnimatedValue lit_{0}, mark_{0}, title_{1};
    VoiceCheckFeed::Verdict shownVerdict_, leavingVerdict_;
    std::optional<QPointF> pressAt_;
    std::optional<Light> pressedLight_;
    bool dragging_ = false;
};

} // namespace vvx::voicecheck::views

#pragma once
// The invisible band around the Voice Check window that resizes it from its edges and corners:
// it takes the pointer only where a side is grabbed (its mask), so the rest of the surface
// belongs to the pane, and shows the matching resize cursor.

#include "app/motion/VectorPath.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace vvx::voicecheck::views {

class ResizeEdges final : public QWidget {
  public:
    explicit ResizeEdges(QWidget* window);

    // Called when a resize ends (the window saves its frame).
    std::function<void()> onEnd;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    struct Start {
        QPointF mouse;
        ui::Rect frame;
        int sides;
    };
    void showCursorFor(int sides);

    QWidget* window_;
    std::optional<Start> start_;
};

} // namespace vvx::voicecheck::views

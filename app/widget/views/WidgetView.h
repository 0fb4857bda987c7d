#pragma once
// The popover's content, drawn with QPainter: the header (name, settings button, level gauge),
// the stream row (microphone end, live waveform with the lock chip, virtual-microphone end) and
// the footer (status dot and title, source button), the rows' staggered entrance, and the level
// picker that opens out of the gauge over frosted rows. It reads the widget model at every
// frame and writes back only through its operations. Coordinates: the body's box, y down.

#include "app/control/WidgetModel.h"
#include "app/motion/AnimatedValue.h"
#include "app/voicecheck/views/VoiceCheckButton.h"
#include "app/widget/LevelSlider.h"
#include "app/widget/PopoverAccess.h"
#include "app/widget/PopoverPresenter.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vvx::app {

class WidgetView {
  public:
    struct Hooks {
        // Pop the source menu up with its top-left corner at this point of the body.
        std::function<void(QPointF)> showSourceMenu;
        std::function<void()> openMicrophoneSettings;
        std::function<bool()> reduceMotion;
    };
    WidgetView(control::WidgetModel& model, const ui::PopoverPresenter& presenter,
               const voicecheck::VoiceCheckFeed& voiceCheck, Hooks hooks);

    double fittingHeight() const;
    void paint(QPainter& painter, double now);

    // Where the stream row draws: whole points clear of the other rows and the body's edges.
    QRectF streamBand() const;
    // At `now` every motion but the stream row's has come to rest.
    bool restingApartFromStream(double now) const;
    // Everything but the stream row shows what it showed at the last whole frame drawn at rest
    // (noteWholeFrame).
    bool showsAsShown() const { return shown_ && *shown_ == restLook(); }
    // A whole frame was drawn; only one drawn at rest can stand for the frames after it.
    void noteWholeFrame(bool atRest) { shown_ = atRest ? std::optional(restLook()) : std::nullopt; }
    // The body's tint and the stream row alone, for a frame that repaints streamBand() only.
    void paintStream(QPainter& painter, double now);

    void mousePress(QPointF at, double now);
    void mouseMove(QPointF at, bool pressed, double now);
    void mouseRelease(QPointF at, double now);
    void leave(double now);
    QString toolTip(QPointF at) const;
    // The pointer over the lock while it answers: a pointing hand.
    bool pointsAt(QPointF at) const { return chipRect().contains(at) && interactive(); }
    // Where the lock chip lies (for tests and the end-to-end check).
    QRectF chipRect() const;
    QRectF levelIconRect() const;
    QRectF settingsRect() const;
    QRectF voiceCheckRect() const;
    QRectF sourceButtonRect() const;
    QRectF micEndRect() const;

    // The painted controls for assistive tools, where each lies, and their actions: a press
    // does what a click does, a level step what an arrow key does.
    std::vector<ui::AccessibleControl> accessibleControls() const;
    QRectF controlRect(ui::PopoverControl control) const;
    void press(ui::PopoverControl control, double now);
    void stepLevel(int step);
    const control::WidgetModel& model() const { return model_; }

  private:
    enum class Row { header, stream, footer };
    // What the header, the footer and the tint show that does not move by itself.
    struct RestLook {
        std::pair<std::string, control::WidgetModel::Tone> status;
        std::optional<std::string> input;
        control::ProtectionLevel level = control::ProtectionLevel::balanced;
        bool voiceCheckOpen = false;
        bool showingLevels = false;
        double nubX = 0;
        bool operator==(const RestLook&) const = default;
    };
    RestLook restLook() const;
    void follow(double now);
    void paintChrome(QPainter& p);
    void paintRows(QPainter& p, double now, bool frosted);
    void paintRow(QPainter& p, Row row, double now);
    void paintHeader(QPainter& p, double now);
    void paintStreamRow(QPainter& p, double now);
    void paintTrack(QPainter& p, double now);
    void paintChip(QPainter& p, const QRectF& track, double now, double since);
    void paintEnd(QPainter& p, QPointF centre, const ui::VectorPath& glyph, double highlight);
    void paintFooter(QPainter& p, double now);
    void paintLevelIcon(QPainter& p, double now);
    void paintPicker(QPainter& p, double now, double open);
    // The three rows drawn apart at `ratio` device pixels a point.
    QImage rowsImage(double now, double ratio);
    bool interactive() const;
    void setShowingLevels(bool open, double now);
    ui::LevelTrackLayout sliderLayout() const { return {ui::kSliderWidth, ui::kSliderHeight}; }
    QRectF sliderRect() const;
    QRectF pickerArea() const;
    QRectF statusRect() const;
    double footerTop() const;

    control::WidgetModel& model_;
    const ui::PopoverPresenter& presenter_;
    Hooks hooks_;
    voicecheck::views::VoiceCheckButton voiceCheck_;
    bool hoverVoiceCheck_ = false;
    QFont title_, footer_, pickerTitle_, caption_;
    QImage holeMask_; // the picker's soft-edged area, made once

    // What the view last saw of the model, to start motions on changes.
    bool presented_ = false;
    bool showingLevels_ = false;
    control::ProtectionLevel level_ = control::ProtectionLevel::balanced;
    double closedAt_ = 0;
    control::WidgetModel::Tone tone_ = control::WidgetModel::Tone::idle;
    control::WidgetModel::Tone previousTone_ = control::WidgetModel::Tone::idle;

    std::array<ui::AnimatedValue, 3> rows_;
    ui::AnimatedValue levelIcon_;
    ui::AnimatedValue levels_;
    ui::AnimatedValue gauge_;
    ui::AnimatedValue gear_;
    ui::AnimatedValue settingsHover_, levelHover_, micHover_, footerHover_, toneMix_{1};
    ui::LevelDrag drag_{sliderLayout()};
    ui::AnimatedValue knob_;
    bool hoverSettings_ = false, hoverLevel_ = false, hoverMic_ = false, hoverSource_ = false;
    bool hoverChip_ = false, pressingChip_ = false, pressedInSlider_ = false;
    std::optional<RestLook> shown_;
    // The chip's inner rim and top highlight for the chip's rectangle they were made for.
    struct ChipEdges {
        QRectF chip;
        QPainterPath rim, highlight;
    };
    std::optional<ChipEdges> chipEdges_;
};

} // namespace vvx::app

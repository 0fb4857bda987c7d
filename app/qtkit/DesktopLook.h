#pragma once
// What the desktop says about its look, from the settings portal: whether it prefers a dark or a
// light look (the tray icon's colour follows it) and whether it wants less motion. Read without
// blocking when made, and read again when the portal reports a change. Until the portal answers,
// and where there is none, the scheme is unknown and motion follows KDE's own setting;
// VVX_REDUCE_MOTION ("1" or "0") overrides the motion wish. Main thread only.

#include <QColor>
#include <QObject>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <optional>

namespace vvx::app {

class DesktopLook final : public QObject {
    Q_OBJECT

  public:
    enum class Scheme { unknown, dark, light };

    explicit DesktopLook(QObject* parent = nullptr);

    // The application's one, made on first use and gone with the application.
    static DesktopLook& shared();

    Scheme scheme() const { return scheme_; }
    bool reduceMotion() const;
    // Called after the portal's answer changed what either of them says.
    std::function<void()> onChange;

    // The colour of a glyph on the panel (the tray icon): light on a dark look, dark on a light
    // one, the palette's text colour where the desktop doesn't say.
    static QColor panelGlyphColour(Scheme scheme);
    // The portal's value for a colour-scheme setting (0 none, 1 dark, 2 light).
    static Scheme schemeOf(const QVariant& value);

  private:
    void read();
    void ask(const QString& group, const QString& key, std::function<void(const QVariant&)> handle);
    void set(Scheme scheme, std::optional<bool> reduceMotion);

    Scheme scheme_ = Scheme::unknown;
    std::optional<bool> portalReduceMotion_;
    bool kdeReducesMotion_ = false;
    // The portal's change signal lands on this timer's start slot: one read for a burst.
    QTimer reread_;
};

} // namespace vvx::app

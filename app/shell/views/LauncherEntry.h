#pragma once
// The application's entry in task bars and docks that read the launcher-entry interface
// (com.canonical.Unity.LauncherEntry on the session bus): Voice Check's gauge as the progress
// bar drawn over the application's icon. Each change is an Update signal carrying the entry's
// desktop-file address; a task bar that starts later asks with Query. Where nothing listens the
// signals go nowhere and the window icon stands alone. Main thread only.

#include <QDBusVirtualObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace vvx::app {

class LauncherEntry final : public QDBusVirtualObject {
  public:
    static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
    static constexpr const char* kPath = "/com/veilvox/LauncherEntry";

    // desktopId: the desktop file's name without ".desktop".
    explicit LauncherEntry(const QString& desktopId);
    // The bar goes with the application.
    ~LauncherEntry() override;

    // The progress bar at this fraction (0 … 1), or none. Task bars draw whole pixels: a
    // change smaller than a hundredth sends nothing.
    void setProgress(std::optional<double> progress);

    QString appUri() const { return uri_; }
    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  private:
    QVariantMap properties() const;
    void send();

    QString uri_;
    bool registered_ = false;
    std::optional<int> hundredths_;
    int lastShown_ = 50; // the bar's fill while hidden: where it last was
};

} // namespace vvx::app

// Voice Check's gauge on the launcher-entry interface, as a task bar on a private session bus
// hears it: the app's address and the progress bar for each verdict, nothing sent for what the
// bar already shows, the current state for a task bar that asks, and the bar gone with the
// application.
#include "app/shell/views/LauncherEntry.h"
#include "app/voicecheck/GaugeGeometry.h"

#include "tests/support/PrivateBus.h"
#include "tests/support/WaitFor.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QObject>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace vvx::app {
namespace {

// What a task bar keeps of one Update signal.
struct Update {
    QString path, uri;
    double progress = -1;
    bool visible = false;
};

Update read(const QDBusMessage& message) {
    Update update;
    update.path = message.path();
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 2) return update;
    update.uri = arguments[0].toString();
    const auto properties = qdbus_cast<QVariantMap>(arguments[1].value<QDBusArgument>());
    update.progress = properties.value(QStringLiteral("progress"), -1).toDouble();
    update.visible = properties.value(QStringLiteral("progress-visible")).toBool();
    return update;
}

// A task bar: hears Update from any sender, as docks do.
class TaskBar final : public QObject {
    Q_OBJECT
  public:
    explicit TaskBar(QDBusConnection bus) : bus_(std::move(bus)) {
        bus_.connect({}, {}, QString::fromLatin1(LauncherEntry::kInterface),
                     QStringLiteral("Update"), this, SLOT(heard(QDBusMessage)));
    }
    std::vector<Update> updates;
    QDBusConnection& bus() { return bus_; }

  public slots:
    void heard(const QDBusMessage& message) { updates.push_back(read(message)); }

  private:
    QDBusConnection bus_;
};

class LauncherEntryTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        bus_ = new vvx::testing::PrivateBus;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
        static int argc = 1;
        static char name[] = "launcher_entry";
        static char* argv[] = {name, nullptr};
        application_ = new QCoreApplication(argc, argv);
    }
    // The bus and its services end with the suite; the application stays to the end, as Qt's
    // globals expect.
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }
    void SetUp() override {
        taskBar = std::make_unique<TaskBar>(QDBusConnection::connectToBus(
            QString::fromStdString(bus_->address()), QStringLiteral("taskBar")));
        ASSERT_TRUE(taskBar->bus().isConnected());
    }
    void TearDown() override {
        taskBar.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("taskBar"));
    }
    // Waits until the task bar has heard `count` updates in all.
    bool heard(std::size_t count) {
        return vvx::testing::waitFor([&] {
            QCoreApplication::processEvents();
            return taskBar->updates.size() >= count;
        });
    }
    static std::optional<double> progressOf(double lean, double voice) {
        voicecheck::GaugeFrame frame;
        frame.lean = lean;
        frame.voice = voice;
        return voicecheck::gauge::taskBarProgress(frame);
    }

    std::unique_ptr<TaskBar> taskBar;
    static vvx::testing::PrivateBus* bus_;
    static QCoreApplication* application_;
};
vvx::testing::PrivateBus* LauncherEntryTest::bus_ = nullptr;
QCoreApplication* LauncherEntryTest::application_ = nullptr;

TEST_F(LauncherEntryTest, EachVerdictIsAProgressBarOnTheAppsEntry) {
    LauncherEntry entry(QStringLiteral("veilvox"));
    struct Case {
        const char* verdict;
        double lean, voice;
        double progress;
        bool visible;
    } cases[] = {
        {"human", 0.85, 1, 0.93, true},    {"machine-made", -0.85, 1, 0.08, true},
        {"unsure", 0.25, 0.8, 0.63, true}, {"quiet", 0.25, 0, 0.63, false},
        {"all human", 1, 1, 1, true},      {"all machine-made", -1, 1, 0, true},
    };
    std::size_t count = 0;
    for (const auto& c : cases) {
        entry.setProgress(progressOf(c.lean, c.voice));
        ASSERT_TRUE(heard(++count)) << c.verdict;
        const Update& update = taskBar->updates.back();
        EXPECT_EQ(update.path, QString::fromLatin1(LauncherEntry::kPath)) << c.verdict;
        EXPECT_EQ(update.uri, QStringLiteral("application://veilvox.desktop")) << c.verdict;
        EXPECT_NEAR(update.progress, c.progress, 1e-9) << c.verdict;
        EXPECT_EQ(update.visible, c.visible) << c.verdict;
    }

    // What the bar already shows, to a pixel, is not sent again; the next change is.
    entry.setProgress(0.0);
    entry.setProgress(0.004);
    entry.setProgress(0.5);
    ASSERT_TRUE(heard(count + 1));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    ASSERT_EQ(taskBar->updates.size(), count + 1);
    EXPECT_NEAR(taskBar->updates.back().progress, 0.5, 1e-9);
}

TEST_F(LauncherEntryTest, ATaskBarThatStartsLaterAsks) {
    LauncherEntry entry(QStringLiteral("veilvox"));
    entry.setProgress(0.25);
    QDBusMessage query = QDBusMessage::createMethodCall(
        QDBusConnection::sessionBus().baseService(), QString::fromLatin1(LauncherEntry::kPath),
        QString::fromLatin1(LauncherEntry::kInterface), QStringLiteral("Query"));
    // The entry answers on the application's own connection, from its own event loop.
    auto pending = taskBar->bus().asyncCall(query);
    ASSERT_TRUE(vvx::testing::waitFor([&] {
        QCoreApplication::processEvents();
        return pending.isFinished();
    }));
    const QDBusMessage reply = pending.reply();
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const Update answer = read(reply);
    EXPECT_EQ(answer.uri, QStringLiteral("application://veilvox.desktop"));
    EXPECT_NEAR(answer.progress, 0.25, 1e-9);
    EXPECT_TRUE(answer.visible);
}

TEST_F(LauncherEntryTest, TheBarGoesWithTheApplication) {
    auto entry = std::make_unique<LauncherEntry>(QStringLiteral("veilvox"));
    entry->setProgress(0.75);
    ASSERT_TRUE(heard(1));
    entry.reset();
    ASSERT_TRUE(heard(2));
    EXPECT_FALSE(taskBar->updates.back().visible);
    // A second entry (the next start) can take the same place on the bus.
    LauncherEntry next(QStringLiteral("veilvox"));
    next.setProgress(0.5);
    ASSERT_TRUE(heard(3));
    EXPECT_TRUE(taskBar->updates.back().visible);
}

} // namespace
} // namespace vvx::app

#include "LauncherEntryTest.moc"

/*
 * Tracks whether the screen is locked and calls `onBack` through the main executor when the user
 * comes back. That happens when a screen saver deactivates, after a resume from sleep, on a
 * session unlock, or when the session becomes active again. On the session bus it follows two
 * screen-saver services; on the system bus it follows logind's manager and the user's session
 * object, each bus kept in its own DbusLoop. Handlers write atomic flags in a State held by
 * `shared_ptr`, which `screenLocked` reads. A bus that cannot be reached or set up is logged and
 * left out, and its flags stay false.
 */
#include "platform/session/SessionMonitor.h"

#include "platform/DbusLoop.h"
#include "platform/Log.h"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <unistd.h>
#include <vector>

namespace vvx::platform {
namespace {

using namespace std::chrono_literals;

// A silent or hung service must not hold up start-up.
constexpr auto kCallTimeout = 500ms;
constexpr const char* kLogin1 = "org.freedesktop.login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// Bus name and object path of one screen-saver service; `follow` also uses the name as the
// interface name.
struct ScreenSaver {
    const char* name;
    const char* path;
};
constexpr ScreenSaver kFreedesktopSaver{"org.freedesktop.ScreenSaver",
                                        "/org/freedesktop/ScreenSaver"};
constexpr ScreenSaver kGnomeSaver{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"};

// Asks the bus daemon whether the name has an owner, so `GetActive` is never sent to a service
// that is not running. A timeout throws `sdbus::Error`, which the caller catches.
bool hasOwner(sdbus::IConnection& connection, const std::string& name) {
    auto bus = sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool owned = false;
    bus->callMethod("NameHasOwner")
        .onInterface("org.freedesktop.DBus")
        .withTimeout(kCallTimeout)
        .withArguments(name)
        .storeResultsTo(owned);
    return owned;
}

// logind's object for our session, or "" when logind can't tell.
std::string sessionPath(sdbus::IProxy& manager, sdbus::IConnection& connection, std::string id) {
    // Tries, in order, the given id or XDG_SESSION_ID, then the session of this process's pid,
    // then the user's display session. Each failure falls through to the next.
    if (id.empty())
        if (const char* fromEnvironment = std::getenv("XDG_SESSION_ID")) id = fromEnvironment;
    sdbus::ObjectPath path;
    if (!id.empty()) {
        try {
            manager.callMethod("GetSession")
                .onInterface(kManager)
                .withTimeout(kCallTimeout)
                .withArguments(id)
                .storeResultsTo(path);
            return path;
        } catch (const sdbus::Error&) {
        }
    }
    try {
        manager.callMethod("GetSessionByPID")
            .onInterface(kManager)
            .withTimeout(kCallTimeout)
            .withArguments(static_cast<std::uint32_t>(::getpid()))
            .storeResultsTo(path);
        return path;
    } catch (const sdbus::Error&) {
        // Not inside a session (a user service, say): the user's display session then.
    }
    try {
        sdbus::ObjectPath userPath;
        manager.callMethod("GetUser")
            .onInterface(kManager)
            .withTimeout(kCallTimeout)
            .withArguments(static_cast<std::uint32_t>(::getuid()))
            .storeResultsTo(userPath);
        auto user = sdbus::createProxy(connection, kLogin1, userPath);
        const sdbus::Variant display =
            user->getProperty("Display").onInterface("org.freedesktop.login1.User");
        // Display is a pair of session id and object path; the path is its second element.
        return display.get<sdbus::Struct<std::string, sdbus::ObjectPath>>().get<1>();
    } catch (const sdbus::Error&) {
        return {};
    }
}

} // namespace

SessionMonitor::SessionMonitor(Executor& main, std::function<void()> onBack)
    : SessionMonitor(main, std::move(onBack), Options{}) {}

SessionMonitor::SessionMonitor(Executor& main, std::function<void()> onBack, Options options)
    : state_(std::make_shared<State>()) {
    // `onBack` is held by `shared_ptr`, so every handler's copy of `back` shares one function.
    // Each call is posted to the executor instead of being run in the handler.
    auto notify = std::make_shared<std::function<void()>>(std::move(onBack));
    const auto back = [notify, executor = &main] { executor->post([notify] { (*notify)(); }); };
    const auto state = state_;

    // Gives null when the bus cannot be opened. A non-empty address goes through
    // `createSessionBusConnectionWithAddress` for either kind of bus.
    const auto connect = [](const std::string& address, bool system) {
        auto bus = std::make_unique<DbusLoop>();
        try {
            bus->connection = !address.empty()
                                  ? sdbus::createSessionBusConnectionWithAddress(address)
                              : system ? sdbus::createSystemBusConnection()
                                       : sdbus::createSessionBusConnection();
        } catch (const sdbus::Error& error) {
            logLine(std::string("Veilvox: no ") + (system ? "system" : "session") +
                    " bus for the screen lock: " + error.getMessage());
            bus.reset();
        }
        return bus;
    };

    if (auto bus = connect(options.sessionBusAddress, false)) {
        // The member pointer picks which of State's two flags this service writes. The starting
        // value is asked for only when the name has an owner and is false otherwise; the signal is
        // registered either way.
        const auto follow = [&](const ScreenSaver& saver, std::atomic<bool> State::*active) {
            auto proxy = sdbus::createProxy(*bus->connection, saver.name, saver.path);
            try {
                bool now = false;
                if (hasOwner(*bus->connection, saver.name))
                    proxy->callMethod("GetActive")
                        .onInterface(saver.name)
                        .withTimeout(kCallTimeout)
                        .storeResultsTo(now);
                (*state.*active).store(now);
            } catch (const sdbus::Error&) {
                // Not running now; its signals still count once it starts.
            }
            proxy->uponSignal("ActiveChanged")
                .onInterface(saver.name)
                .call([state, active, back](bool on) {
                    (*state.*active).store(on);
                    // Only deactivation calls back; activation only sets the flag.
                    if (!on) back();
                });
            proxy->finishRegistration();
            bus->proxies.push_back(std::move(proxy));
        };
        // If either `follow` throws, the bus and its proxies are destroyed when this block ends,
        // and `sessionBus_` stays empty.
        try {
            follow(kFreedesktopSaver, &State::screenSaver);
            follow(kGnomeSaver, &State::gnomeScreenSaver);
            bus->start("the screen saver");
            sessionBus_ = std::move(bus);
        } catch (const sdbus::Error& error) {
            logLine("Veilvox: following the screen saver failed: " + error.getMessage());
        }
    }

    if (auto bus = connect(options.systemBusAddress, true)) {
        try {
            auto manager = sdbus::createProxy(*bus->connection, kLogin1, "/org/freedesktop/login1");
            manager->uponSignal("PrepareForSleep")
                .onInterface(kManager)
                .call([back](bool sleeping) {
                    // `PrepareForSleep` carries false on resume, and only that calls back.
                    if (!sleeping) back();
                });
            manager->finishRegistration();
            const std::string path = sessionPath(*manager, *bus->connection, options.sessionId);
            bus->proxies.push_back(std::move(manager));
            if (!path.empty()) {
                auto session = sdbus::createProxy(*bus->connection, kLogin1, path);
                try {
                    // If reading `LockedHint` throws, `Active` is not read and keeps its default.
                    state->sessionLocked.store(
                        session->getProperty("LockedHint").onInterface(kSession).get<bool>());
                    state->sessionActive.store(
                        session->getProperty("Active").onInterface(kSession).get<bool>());
                } catch (const sdbus::Error&) {
                    // An older logind without the hint: the Lock and Unlock signals still tell.
                }
                // Lock only sets the flag; Unlock both clears it and calls back.
                session->uponSignal("Lock").onInterface(kSession).call(
                    [state] { state->sessionLocked.store(true); });
                session->uponSignal("Unlock").onInterface(kSession).call([state, back] {
                    state->sessionLocked.store(false);
                    back();
                });
                session->uponSignal("PropertiesChanged")
                    .onInterface(kProperties)
                    .call([state, back](const std::string& interface,
                                        const std::map<std::string, sdbus::Variant>& changed,
                                        const std::vector<std::string>&) {
                        if (interface != kSession) return;
                        try {
                            if (const auto it = changed.find("LockedHint"); it != changed.end()) {
                                const bool locked = it->second.get<bool>();
                                // `exchange` returns the old value, so only a change from locked
                                // to unlocked calls back: true then false calls back, while false
                                // then false does not.
                                if (state->sessionLocked.exchange(locked) && !locked) back();
                            }
                            if (const auto it = changed.find("Active"); it != changed.end()) {
                                const bool active = it->second.get<bool>();
                                // Calls back only on a change from inactive to active.
                                if (!state->sessionActive.exchange(active) && active) back();
                            }
                        } catch (const sdbus::Error&) {
                            // A mistyped value tells nothing.
                        }
                    });
                session->finishRegistration();
                bus->proxies.push_back(std::move(session));
            }
            bus->start("the login session");
            systemBus_ = std::move(bus);
        } catch (const sdbus::Error& error) {
            logLine("Veilvox: following the login session failed: " + error.getMessage());
        }
    }
}

SessionMonitor::~SessionMonitor() = default;

// Locked when any one of the three flags is set.
bool SessionMonitor::screenLocked() const {
    return state_->screenSaver.load() || state_->gnomeScreenSaver.load() ||
           state_->sessionLocked.load();
}

} // namespace vvx::platform

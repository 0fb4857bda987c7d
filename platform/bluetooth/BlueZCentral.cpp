/*
 * Mirrors BlueZ's object tree on the owner's thread and turns the delegate's calls into D-Bus
 * calls made on the bus thread. Core holds the cache and the bookkeeping of requests and is
 * touched only on the owner's thread; work handed to BlueZBus::run runs on the bus thread, and
 * each reply or signal comes back through laterFor, which posts it to the owner's executor and
 * drops it once Core is gone. follow subscribes to BlueZ's object and property signals and to its
 * name changes before it loads the managed objects; Core's added, removed and changed keep the
 * cache current and raise the delegate's events. Bonding registers an agent lazily, and the
 * agent's confirmation requests wait in BusSide until confirm answers them.
 */
#include "platform/bluetooth/BlueZCentral.h"

#include "platform/Log.h"
#include "platform/bluetooth/BlueZBus.h"
#include "platform/bluetooth/BlueZObjects.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <set>

namespace vvx::platform {

using namespace bluez;

namespace {

constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
// The error returned to BlueZ for every agent request that is refused, and for a confirmation the
// user rejects.
constexpr const char* kRejected = "org.bluez.Error.Rejected";
// The user compares the codes while this call waits.
constexpr std::chrono::seconds kPairTimeout{90};

using ManagedObjects =
    std::map<sdbus::ObjectPath, std::map<std::string, std::map<std::string, sdbus::Variant>>>;
using CallOptions = std::map<std::string, sdbus::Variant>;

// Lowers each byte; the cast to unsigned char keeps std::tolower away from negative char values.
// Used only for the UUID in the discovery filter.
std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

// Everything the owner's thread knows: BlueZ's objects as last heard, and what was asked of them.
struct BlueZCentral::Core {
    Core(Executor& o, const Options& options) : owner(o), company(options.company) {}

    Executor& owner;
    std::uint16_t company;
    BluetoothCentralDelegate* delegate = nullptr;
    ObjectCache objects;
    // False until the first GetManagedObjects reply; until then the state stays unknown unless
    // BlueZ is unreachable.
    bool loaded = false;
    // Set when BlueZ can't be asked at all: no bus, no BlueZ, or not permitted.
    std::optional<BluetoothState> unreachable;
    BluetoothState state = BluetoothState::unknown;
    // Upper case because offers compares upper(u) with it; reset when scanning stops or the
    // adapter leaves poweredOn.
    std::optional<std::string> scanService; // upper case, while scanning
    // Only devices whose Connect call succeeded; lost reports disconnected for these and no
    // others.
    std::set<std::string> connected;        // by our Connect
    // Device path to the upper-case service UUIDs asked for, kept until ServicesResolved turns
    // true or the device is lost.
    std::map<std::string, std::vector<std::string>> servicesWanted;
    std::set<std::string> notifying; // characteristic paths
    // Writes without response sent but not yet answered, per device; canSendWithoutResponse
    // compares it with kWriteWindow.
    std::map<std::string, int> inFlight;
    // Devices whose bond() awaits an answer; a confirmation request for any other device is
    // rejected.
    std::set<std::string> bonding;

    // unreachable wins over everything, an unloaded cache gives unknown, no adapter gives
    // unsupported, and otherwise the adapter's Powered flag decides. The delegate hears only real
    // changes. Leaving poweredOn drops scanService, so maybeDiscovered reports nothing until scan
    // is called again.
    void updateState() {
        BluetoothState next = BluetoothState::unknown;
        if (unreachable)
            next = *unreachable;
        else if (loaded) {
            const auto adapter = adapterPath();
            next = adapter.empty()                              ? BluetoothState::unsupported
                   : objects.flag(adapter, kAdapter, "Powered") ? BluetoothState::poweredOn
                                                                : BluetoothState::poweredOff;
        }
        if (next == state) return;
        state = next;
        if (state != BluetoothState::poweredOn) scanService.reset();
        if (delegate) delegate->stateChanged(state);
    }

    // Takes the front of the paths that carry the adapter interface; empty when there is none,
    // which callers read as "no adapter".
    std::string adapterPath() const {
        const auto adapters = objects.withInterface(kAdapter);
        return adapters.empty() ? std::string{} : adapters.front();
    }

    // False when UUIDs is missing or is not a list of strings; service must already be upper case.
    bool offers(const std::string& device, const std::string& service) const {
        const auto* uuids = objects.value(device, kDevice, "UUIDs");
        if (!uuids || !std::holds_alternative<std::vector<std::string>>(*uuids)) return false;
        return std::ranges::any_of(std::get<std::vector<std::string>>(*uuids),
                                   [&](const auto& u) { return upper(u) == service; });
    }

    // Heard advertising while we scan for a service it offers.
    void maybeDiscovered(const std::string& device) {
        // data stays empty when the device has no ManufacturerData of the expected map type;
        // otherwise onAir derives it from the map and the configured company.
        if (!scanService || !offers(device, *scanService) || !delegate) return;
        std::optional<Bytes> data;
        if (const auto* byCompany = objects.value(device, kDevice, "ManufacturerData");
            byCompany && std::holds_alternative<std::map<std::uint16_t, Bytes>>(*byCompany))
            data = onAir(std::get<std::map<std::uint16_t, Bytes>>(*byCompany), company);
        delegate->discovered(device, data);
    }

    // Reads the Device property of an object as a string; empty when it is absent or of another
    // type.
    std::string deviceOf(const std::string& path, const std::string& interface) const {
        const auto* device = objects.value(path, interface, "Device");
        return device && std::holds_alternative<std::string>(*device)
                   ? std::get<std::string>(*device)
                   : std::string{};
    }

    // Two hops: the characteristic's Service property names the service object, and that object's
    // Device names the device. Empty when either hop is missing.
    std::string deviceOfCharacteristic(const std::string& path) const {
        return deviceOf(objects.text(path, kGattCharacteristic, "Service"), kGattService);
    }

    // Linear scan over every cached characteristic, returning the first whose upper-cased UUID and
    // owning device match; uuid must be upper case. Empty means unknown, and callers then skip the
    // bus call.
    std::string characteristicPath(const std::string& device, const std::string& uuid) const {
        for (const auto& path : objects.withInterface(kGattCharacteristic))
            if (upper(objects.text(path, kGattCharacteristic, "UUID")) == uuid &&
                deviceOfCharacteristic(path) == device)
                return path;
        return {};
    }

    std::string servicePath(const std::string& device, const std::string& uuid) const {
        for (const auto& path : objects.withInterface(kGattService))
            if (upper(objects.text(path, kGattService, "UUID")) == uuid &&
                deviceOf(path, kGattService) == device)
                return path;
        return {};
    }

    // Answers once per request and erases it. UUIDs with no service under the device are left out,
    // yet success is still reported: wanted {A, B} with only A resolved gives found {A} and true.
    void answerServices(const std::string& device) {
        const auto wanted = servicesWanted.find(device);
        if (wanted == servicesWanted.end()) return;
        std::vector<std::string> found;
        for (const auto& uuid : wanted->second)
            if (!servicePath(device, uuid).empty()) found.push_back(uuid);
        servicesWanted.erase(wanted);
        if (delegate) delegate->servicesDiscovered(device, found, true);
    }

    // Drops every bit of per-device bookkeeping. Notification paths go when they belong to the
    // device or are no longer cached, and disconnected is raised only for a device that Connect
    // joined.
    void lost(const std::string& device) {
        servicesWanted.erase(device);
        inFlight.erase(device);
        std::erase_if(notifying, [&](const auto& path) {
            return deviceOfCharacteristic(path) == device ||
                   !objects.has(path, kGattCharacteristic);
        });
        if (connected.erase(device) && delegate) delegate->disconnected(device);
    }

    // BlueZ's signals, in the order they were sent.
    void added(const std::string& path, const Interfaces& interfaces) {
        // The cache is updated first, so updateState and maybeDiscovered see the new object.
        objects.add(path, interfaces);
        if (interfaces.contains(kAdapter)) updateState();
        if (interfaces.contains(kDevice)) maybeDiscovered(path);
    }

    void removed(const std::string& path, const std::vector<std::string>& interfaces) {
        if (std::ranges::find(interfaces, kDevice) != interfaces.end()) lost(path);
        objects.remove(path, interfaces);
        // The adapter check runs after the removal, so adapterPath no longer finds the departed
        // adapter.
        if (std::ranges::find(interfaces, kAdapter) != interfaces.end()) updateState();
    }

    void changed(const std::string& path, const std::string& interface, const Properties& values,
                 const std::vector<std::string>& invalidated) {
        // The cache takes the new values before anything reacts to them, so the flags read below
        // are current.
        objects.change(path, interface, values, invalidated);
        if (interface == kAdapter) {
            updateState();
        } else if (interface == kDevice) {
            // Only a Connected property that arrived in this signal and is now false counts as a
            // loss.
            if (values.contains("Connected") && !objects.flag(path, kDevice, "Connected"))
                lost(path);
            if (values.contains("ServicesResolved") &&
                objects.flag(path, kDevice, "ServicesResolved"))
                answerServices(path);
            // Each RSSI or manufacturer data update raises discovered again, so one device may be
            // reported many times while scanning.
            if (values.contains("RSSI") || values.contains("ManufacturerData"))
                maybeDiscovered(path);
        } else if (interface == kGattCharacteristic && notifying.contains(path)) {
            const auto value = values.find("Value");
            if (value == values.end() || !std::holds_alternative<Bytes>(value->second)) return;
            if (delegate)
                delegate->valueUpdated(deviceOfCharacteristic(path),
                                       upper(objects.text(path, kGattCharacteristic, "UUID")),
                                       std::get<Bytes>(value->second));
        }
    }

    // Replaces the whole cache and clears unreachable, so a BlueZ that starts again brings the
    // state back from unsupported.
    void loadedAll(std::map<std::string, Interfaces> all) {
        objects.clear();
        for (const auto& [path, interfaces] : all)
            objects.add(path, interfaces);
        loaded = true;
        unreachable.reset();
        updateState();
    }

    void unavailable(const std::string& errorName, const std::string& reason) {
        logLine("Veilvox: Bluetooth is unavailable: " + reason);
        objects.clear();
        // Iterates over a copy, because lost erases from connected.
        for (const auto& device : std::set<std::string>(connected))
            lost(device);
        // An AccessDenied error name gives unauthorized; any other name, including the empty one
        // passed when the bus or the service is gone, gives unsupported.
        unreachable =
            errorName == kAccessDenied ? BluetoothState::unauthorized : BluetoothState::unsupported;
        updateState();
    }

    // AlreadyConnected reaches here as ok, so such a device also counts as connected by us.
    void connectAnswered(const std::string& device, bool ok) {
        if (ok) connected.insert(device);
        if (!delegate) return;
        if (ok)
            delegate->connected(device);
        else
            delegate->failedToConnect(device);
    }

    // Reports only while bond() is pending, so a second answer for the same device is dropped.
    void bondAnswered(const std::string& device, bool ok) {
        if (bonding.erase(device) && delegate) delegate->bonded(device, ok);
    }

    // Only a bond we asked for is confirmed, and only by the user through the delegate.
    void confirmationRequested(const std::string& device, std::uint32_t passkey) {
        if (bonding.contains(device) && delegate)
            delegate->confirmationRequested(device, passkey);
        else
            answer(device, false);
    }

    // Runs on the bus thread, where the waiting reply lives. If it was already answered, replaced
    // or cleared by Cancel, nothing happens; otherwise BlueZ's RequestConfirmation call gets its
    // reply and the entry goes.
    void answer(const std::string& device, bool matches) {
        bus->run([device, matches](BusSide& side) {
            const auto waiting = side.confirmations.find(device);
            if (waiting == side.confirmations.end()) return;
            if (matches)
                waiting->second.returnResults();
            else
                waiting->second.returnError(sdbus::Error(kRejected, "The codes did not match"));
            side.confirmations.erase(waiting);
        });
    }

    // Set by BlueZCentral's constructor right after the bus is made and before any work that could
    // call answer is queued.
    BlueZBus* bus = nullptr;
};

namespace {

// A function that runs f(core) on the owner's thread if the central still exists then; callable
// from any thread.
template <class C> auto laterFor(const std::shared_ptr<C>& core) {
    // The weak pointer keeps queued work from holding Core alive; when Core is gone the work is
    // simply skipped. f is mutable so that moved-in state can be moved out.
    return [weak = std::weak_ptr<C>(core), owner = &core->owner](auto f) {
        owner->post([weak, f = std::move(f)]() mutable {
            if (auto c = weak.lock()) f(*c);
        });
    };
}

// Reads everything BlueZ has; later(f) runs f with the owner's core on the owner's thread.
template <class Later> void load(BusSide& side, Later later) {
    // Asks BlueZ's root object for every object it manages. Both outcomes reach Core on the
    // owner's thread: an error keeps its D-Bus name, so AccessDenied becomes unauthorized. Values
    // are converted with readInterfaces here on the bus thread, and only the converted map crosses
    // threads.
    side.proxy("/")
        .callMethodAsync("GetManagedObjects")
        .onInterface(kObjectManager)
        .uponReplyInvoke([later](const sdbus::Error* error, const ManagedObjects& objects) {
            if (error) {
                later([name = error->getName(), reason = error->getMessage()](auto& core) {
                    core.unavailable(name, "BlueZ did not answer (" + reason + ")");
                });
                return;
            }
            std::map<std::string, Interfaces> all;
            for (const auto& [path, interfaces] : objects)
                all.emplace(path, readInterfaces(interfaces));
            later([all = std::move(all)](auto& core) mutable { core.loadedAll(std::move(all)); });
        });
}

// A signal handler that passes over a signal whose arguments don't read as they should.
template <class Handler> auto tolerant(Handler handler) {
    // Extracting arguments with >> throws sdbus::Error when their types don't match; the error is
    // swallowed here so the connection goes on.
    return [handler = std::move(handler)](sdbus::Message& message) {
        try {
            handler(message);
        } catch (const sdbus::Error&) {
        }
    };
}

// Follows BlueZ's signals, then reads what it has (in that order, so nothing falls between).
template <class Later> void follow(BusSide& side, Later later) {
    // The slots are kept in side.matches, so each subscription lasts as long as BusSide.
    side.matches.push_back(side.connection.addMatch(
        "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager'",
        tolerant([later](sdbus::Message& message) {
            sdbus::ObjectPath path;
            if (message.getMemberName() == "InterfacesAdded") {
                std::map<std::string, std::map<std::string, sdbus::Variant>> interfaces;
                message >> path >> interfaces;
                later([path = std::string(path), interfaces = readInterfaces(interfaces)](
                          auto& core) { core.added(path, interfaces); });
            } else if (message.getMemberName() == "InterfacesRemoved") {
                std::vector<std::string> interfaces;
                message >> path >> interfaces;
                later([path = std::string(path), interfaces](auto& core) {
                    core.removed(path, interfaces);
                });
            }
        })));
    side.matches.push_back(side.connection.addMatch(
        "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
        "member='PropertiesChanged'",
        tolerant([later](sdbus::Message& message) {
            std::string interface;
            std::map<std::string, sdbus::Variant> values;
            std::vector<std::string> invalidated;
            message >> interface >> values >> invalidated;
            // The path comes from the message, because PropertiesChanged is sent by the object
            // whose properties changed.
            later(
                [path = message.getPath(), interface, values = readProperties(values),
                 invalidated](auto& core) { core.changed(path, interface, values, invalidated); });
        })));
    // BlueZ stopped, or started (again): everything is read anew.
    side.matches.push_back(side.connection.addMatch(
        "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.bluez'",
        tolerant([later, &side](sdbus::Message& message) {
            std::string name, before, after;
            message >> name >> before >> after;
            side.proxies.clear();
            side.agentRegistered = false;
            if (after.empty())
                later([](auto& core) { core.unavailable({}, "the Bluetooth service stopped"); });
            else
                load(side, later);
        })));
    // Loading after the three subscriptions means a change made while the reply is on its way
    // still arrives as a signal.
    load(side, later);
}

// Our agent: BlueZ asks it to confirm the code of a bond, and it waits for the user's answer.
// Any other kind of request is refused, so no bond is made that nobody compared.
template <class Later>
std::unique_ptr<sdbus::IObject> makeAgent(BusSide& side, const std::string& path, Later later) {
    // refuse builds the Rejected error used for every request the agent turns down.
    auto agent = sdbus::createObject(side.connection, path);
    const auto refuse = [] { return sdbus::Error(kRejected, "Only compared codes are accepted"); };
    agent->registerMethod("Release").onInterface(kAgent).implementedAs(
        [&side] { side.agentRegistered = false; });
    agent->registerMethod("RequestConfirmation")
        .onInterface(kAgent)
        .implementedAs([&side, later, refuse](sdbus::Result<>&& result,
                                              const sdbus::ObjectPath& device,
                                              std::uint32_t passkey) {
            // The reply is kept rather than returned, so BlueZ waits until confirm answers. An
            // earlier request still waiting for the same device is rejected first, which keeps at
            // most one per device.
            const std::string peripheral = device;
            if (const auto old = side.confirmations.find(peripheral);
                old != side.confirmations.end()) {
                old->second.returnError(refuse());
                side.confirmations.erase(old);
            }
            side.confirmations.emplace(peripheral, std::move(result));
            later([peripheral, passkey](auto& core) {
                core.confirmationRequested(peripheral, passkey);
            });
        });
    agent->registerMethod("RequestAuthorization")
        .onInterface(kAgent)
        .implementedAs([refuse](const sdbus::ObjectPath&) { throw refuse(); });
    agent->registerMethod("AuthorizeService")
        .onInterface(kAgent)
        .implementedAs([refuse](const sdbus::ObjectPath&, const std::string&) { throw refuse(); });
    agent->registerMethod("Cancel").onInterface(kAgent).implementedAs(
        [&side] { side.confirmations.clear(); });
    agent->finishRegistration();
    return agent;
}

} // namespace

// A bus that can't be reached becomes an unsupported state on the owner's thread. Core gets the
// bus pointer before the first work is queued, and that first work subscribes and loads.
BlueZCentral::BlueZCentral(Executor& owner, Options options)
    : core_(std::make_shared<Core>(owner, options)), agentPath_(std::move(options.agentPath)) {
    bus_ = std::make_unique<BlueZBus>(
        options.busAddress, [later = laterFor(core_)](const std::string& reason) {
            later([reason](auto& core) { core.unavailable({}, "no system bus (" + reason + ")"); });
        });
    core_->bus = bus_.get();
    bus_->run([later = laterFor(core_)](BusSide& side) { follow(side, later); });
}

BlueZCentral::~BlueZCentral() {
    // The bus thread ends first: nothing it learns afterwards can reach the core.
    bus_.reset();
}

// The current state is replayed to a new delegate asynchronously, unless it is still unknown; the
// delegate is checked again when the posted work runs, since it may have been replaced by then.
void BlueZCentral::setDelegate(BluetoothCentralDelegate* delegate) {
    core_->delegate = delegate;
    if (!delegate) return;
    laterFor(core_)([](auto& core) {
        if (core.delegate && core.state != BluetoothState::unknown)
            core.delegate->stateChanged(core.state);
    });
}

BluetoothState BlueZCentral::state() const {
    return core_->state;
}

// Reads the cache only, so a device counts when its Connected flag is set and it lists the
// service, even if Connect was not called by us.
std::vector<std::string> BlueZCentral::connectedPeripherals(const std::string& service) {
    std::vector<std::string> out;
    for (const auto& device : core_->objects.withInterface(kDevice))
        if (core_->objects.flag(device, kDevice, "Connected") &&
            core_->offers(device, upper(service)))
            out.push_back(device);
    return out;
}

// Without an adapter nothing happens and no event follows. The filter sends the UUID in lower case
// and asks for LE transport only. StartDiscovery follows SetDiscoveryFilter whatever the filter's
// reply, and an InProgress error counts as discovery already running.
void BlueZCentral::scan(const std::string& service) {
    const auto adapter = core_->adapterPath();
    if (adapter.empty()) return;
    core_->scanService = upper(service);
    const CallOptions filter{{"UUIDs", std::vector<std::string>{lower(service)}},
                             {"Transport", std::string("le")}};
    bus_->run([adapter, filter](BusSide& side) {
        auto& proxy = side.proxy(adapter);
        proxy.callMethodAsync("SetDiscoveryFilter")
            .onInterface(kAdapter)
            .withArguments(filter)
            .uponReplyInvoke([&proxy](const sdbus::Error*) {
                proxy.callMethodAsync("StartDiscovery")
                    .onInterface(kAdapter)
                    .uponReplyInvoke([](const sdbus::Error* error) {
                        if (error && error->getName() != "org.bluez.Error.InProgress")
                            logLine("Veilvox: Bluetooth discovery did not start (" +
                                    error->getMessage() + ")");
                    });
            });
    });
}

// A no-op when not scanning. scanService is cleared before the adapter check, so discovery events
// stop even when there is no adapter left to tell.
void BlueZCentral::stopScan() {
    if (!core_->scanService) return;
    core_->scanService.reset();
    const auto adapter = core_->adapterPath();
    if (adapter.empty()) return;
    bus_->run([adapter](BusSide& side) {
        side.proxy(adapter)
            .callMethodAsync("StopDiscovery")
            .onInterface(kAdapter)
            .uponReplyInvoke([](const sdbus::Error*) {});
    });
}

// The delegate hears connected or failedToConnect once BlueZ answers; AlreadyConnected counts as
// success.
void BlueZCentral::connect(const std::string& peripheral) {
    bus_->run([peripheral, later = laterFor(core_)](BusSide& side) {
        side.proxy(peripheral)
            .callMethodAsync("Connect")
            .onInterface(kDevice)
            .uponReplyInvoke([peripheral, later](const sdbus::Error* error) {
                const bool ok = !error || error->getName() == "org.bluez.Error.AlreadyConnected";
                later([peripheral, ok](auto& core) { core.connectAnswered(peripheral, ok); });
            });
    });
}

// No event follows directly; disconnected comes later from the Connected property turning false,
// and only for a device that Connect joined.
void BlueZCentral::cancelConnection(const std::string& peripheral) {
    bus_->run([peripheral](BusSide& side) {
        side.proxy(peripheral)
            .callMethodAsync("Disconnect")
            .onInterface(kDevice)
            .uponReplyInvoke([](const sdbus::Error*) {});
    });
}

// A new request replaces any earlier one for the same peripheral. When services are already
// resolved, the answer is posted rather than given at once, so it always arrives after this call
// returns.
void BlueZCentral::discoverServices(const std::string& peripheral,
                                    const std::vector<std::string>& services) {
    auto& wanted = core_->servicesWanted[peripheral];
    wanted.clear();
    for (const auto& service : services)
        wanted.push_back(upper(service));
    // Answered once BlueZ has resolved the peripheral's services, which may be now.
    if (core_->objects.flag(peripheral, kDevice, "ServicesResolved"))
        laterFor(core_)([peripheral](auto& core) { core.answerServices(peripheral); });
}

void BlueZCentral::discoverCharacteristics(const std::string& peripheral,
                                           const std::string& service,
                                           const std::vector<std::string>& characteristics) {
    // Runs later on the owner's thread against the cache. A UUID is reported, upper-cased, only
    // when the characteristic found for it sits under the named service; success means that
    // service was found.
    laterFor(core_)([peripheral, service, characteristics](auto& core) {
        const auto servicePath = core.servicePath(peripheral, upper(service));
        std::vector<std::string> found;
        for (const auto& uuid : characteristics) {
            const auto path = core.characteristicPath(peripheral, upper(uuid));
            if (!servicePath.empty() && !path.empty() &&
                core.objects.text(path, kGattCharacteristic, "Service") == servicePath)
                found.push_back(upper(uuid));
        }
        if (core.delegate)
            core.delegate->characteristicsDiscovered(peripheral, service, found,
                                                     !servicePath.empty());
    });
}

// notifying is updated at once, so values that arrive after StartNotify are forwarded; an unknown
// characteristic makes the call a no-op.
void BlueZCentral::setNotify(const std::string& peripheral, const std::string& characteristic,
                             bool on) {
    const auto path = core_->characteristicPath(peripheral, upper(characteristic));
    if (path.empty()) return;
    if (on)
        core_->notifying.insert(path);
    else
        core_->notifying.erase(path);
    bus_->run([path, on](BusSide& side) {
        side.proxy(path)
            .callMethodAsync(on ? "StartNotify" : "StopNotify")
            .onInterface(kGattCharacteristic)
            .uponReplyInvoke([](const sdbus::Error*) {});
    });
}

// The delegate always hears once: valueUpdated with no value for an unknown characteristic or a
// failed read, and the characteristic is passed on exactly as the caller gave it.
void BlueZCentral::read(const std::string& peripheral, const std::string& characteristic) {
    const auto path = core_->characteristicPath(peripheral, upper(characteristic));
    auto later = laterFor(core_);
    const auto answer = [later, peripheral, characteristic](std::optional<Bytes> value) {
        later([peripheral, characteristic, value = std::move(value)](auto& core) {
            if (core.delegate) core.delegate->valueUpdated(peripheral, characteristic, value);
        });
    };
    if (path.empty()) {
        answer(std::nullopt);
        return;
    }
    bus_->run([path, answer](BusSide& side) {
        side.proxy(path)
            .callMethodAsync("ReadValue")
            .onInterface(kGattCharacteristic)
            .withArguments(CallOptions{})
            .uponReplyInvoke([answer](const sdbus::Error* error, const Bytes& value) {
                answer(error ? std::nullopt : std::optional<Bytes>(value));
            });
    });
}

// A write without response counts in inFlight from before it is queued until BlueZ answers, and
// every answer, failed or not, lowers the count and calls readyToSend. With four such writes
// unanswered, canSendWithoutResponse returns false until one reply comes. A write with response
// reports wrote with its outcome, and an unknown characteristic reports failure; for a write
// without response an unknown characteristic reports nothing.
void BlueZCentral::write(const std::string& peripheral, const std::string& characteristic,
                         std::span<const std::uint8_t> value, bool withResponse) {
    const auto path = core_->characteristicPath(peripheral, upper(characteristic));
    auto later = laterFor(core_);
    const auto answer = [later, peripheral, characteristic, withResponse](bool ok) {
        later([peripheral, characteristic, withResponse, ok](auto& core) {
            if (!withResponse) {
                if (auto& count = core.inFlight[peripheral]; count > 0) --count;
                if (core.delegate) core.delegate->readyToSend(peripheral);
            } else if (core.delegate) {
                core.delegate->wrote(peripheral, characteristic, ok);
            }
        });
    };
    if (path.empty()) {
        if (withResponse) answer(false);
        return;
    }
    if (!withResponse) ++core_->inFlight[peripheral];
    const CallOptions options{{"type", std::string(withResponse ? "request" : "command")}};
    bus_->run([path, bytes = Bytes(value.begin(), value.end()), options, answer](BusSide& side) {
        side.proxy(path)
            .callMethodAsync("WriteValue")
            .onInterface(kGattCharacteristic)
            .withArguments(bytes, options)
            .uponReplyInvoke([answer](const sdbus::Error* error) { answer(!error); });
    });
}

// A peripheral with no writes recorded may always send.
bool BlueZCentral::canSendWithoutResponse(const std::string& peripheral) const {
    const auto count = core_->inFlight.find(peripheral);
    return count == core_->inFlight.end() || count->second < kWriteWindow;
}

// A device already Paired in the cache is answered true without any bus call. Otherwise the agent
// is made once per BusSide and registered with the DisplayYesNo capability when not already
// registered, then Pair is called with the long timeout; AlreadyExists counts as success for both
// calls, and a refused registration answers the bond with failure.
void BlueZCentral::bond(const std::string& peripheral) {
    auto later = laterFor(core_);
    if (core_->objects.flag(peripheral, kDevice, "Paired")) {
        core_->bonding.insert(peripheral);
        later([peripheral](auto& core) { core.bondAnswered(peripheral, true); });
        return;
    }
    core_->bonding.insert(peripheral);
    bus_->run([peripheral, later, agentPath = agentPath_](BusSide& side) {
        const auto pair = [&side, peripheral, later] {
            side.proxy(peripheral)
                .callMethodAsync("Pair")
                .onInterface(kDevice)
                .withTimeout(kPairTimeout)
                .uponReplyInvoke([peripheral, later](const sdbus::Error* error) {
                    const bool ok = !error || error->getName() == "org.bluez.Error.AlreadyExists";
                    later([peripheral, ok](auto& core) { core.bondAnswered(peripheral, ok); });
                });
        };
        if (side.agentRegistered) {
            pair();
            return;
        }
        if (!side.agent) side.agent = makeAgent(side, agentPath, later);
        side.proxy("/org/bluez")
            .callMethodAsync("RegisterAgent")
            .onInterface(kAgentManager)
            .withArguments(sdbus::ObjectPath(agentPath), std::string("DisplayYesNo"))
            .uponReplyInvoke([&side, pair, peripheral, later](const sdbus::Error* error) {
                if (error && error->getName() != "org.bluez.Error.AlreadyExists") {
                    logLine("Veilvox: Bluetooth pairing is unavailable: our agent was refused (" +
                            error->getMessage() + ")");
                    later([peripheral](auto& core) { core.bondAnswered(peripheral, false); });
                    return;
                }
                side.agentRegistered = true;
                pair();
            });
    });
}

// Answers the confirmation BlueZ is waiting on for this peripheral, if one is still waiting.
void BlueZCentral::confirm(const std::string& peripheral, bool matches) {
    core_->answer(peripheral, matches);
}

} // namespace vvx::platform

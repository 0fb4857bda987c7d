#pragma once
// What the router starts and stops: protection sessions and pass-throughs, made by a factory so
// the router runs the real engine in the application and fakes in tests. Makes and starts throw
// (EngineError, or the stage's own errors); stops are safe twice and after a failed start.

#include "engine/io/AudioDevice.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vvx::control {

class RouterEngine {
  public:
    class Session {
      public:
        virtual ~Session() = default;
        // Warms the stage up, then starts the devices.
        virtual void start() = 0;
        // Returns once the session's threads have ended.
        virtual void stop() = 0;
        // Any thread, at once: plays silence until stop, keeping the output device's stream.
        virtual void silence() = 0;
        // Uptime nanoseconds at which the first sample that is not silence reached the output
        // device, as a recorder of it hears it; 0 while none has.
        virtual std::int64_t firstAudible() const = 0;
    };

    class PassThrough {
      public:
        virtual ~PassThrough() = default;
        virtual void start() = 0;
        // Safe from two threads at once.
        virtual void stop() = 0;
        // Any thread, at once: plays silence until stop, keeping the output device's stream.
        virtual void silence() = 0;
        // As the session's.
        virtual std::int64_t firstAudible() const = 0;
    };

    struct SessionSpec {
        engine::AudioDevice input;
        engine::AudioDevice output;
        float strength = 0;
        std::string bounds;
        double prefillMs = 0;
        double startDelayMs = 0;
        float gainDB = 0;
        double highWaterMs = 0;
        bool autoHighWater = false;
        bool autoGain = false;
        bool echoCancellation = false;
    };

    struct PassThroughSpec {
        engine::AudioDevice input;
        engine::AudioDevice output;
        double startDelayMs = 0;
        double highWaterMs = 0;
    };

    virtual ~RouterEngine() = default;
    // The engine's record of a device, never absent.
    virtual engine::AudioDevice audioDevice(std::uint32_t id) = 0;
    virtual std::unique_ptr<Session> makeSession(const SessionSpec& spec) = 0;
    virtual std::unique_ptr<PassThrough> makePassThrough(const PassThroughSpec& spec) = 0;
};

} // namespace vvx::control

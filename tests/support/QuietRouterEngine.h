#pragma once
// A router engine whose sessions and pass-throughs start and stop without touching any audio:
// for tests of what the widget model and the views make of the router's states.

#include "app/control/RouterEngine.h"

#include <memory>

namespace vvx::testing {

struct QuietRouterEngine final : control::RouterEngine {
    engine::AudioDevice audioDevice(std::uint32_t id) override { return {id, "d", 1, 1, 48000}; }
    struct Session final : RouterEngine::Session {
        void start() override {}
        void stop() override {}
        void silence() override {}
        std::int64_t firstAudible() const override { return 0; }
    };
    struct Pass final : RouterEngine::PassThrough {
        void start() override {}
        void stop() override {}
        void silence() override {}
        std::int64_t firstAudible() const override { return 0; }
    };
    int sessions = 0;
    std::unique_ptr<RouterEngine::Session> makeSession(const SessionSpec&) override {
        ++sessions;
        return std::make_unique<Session>();
    }
    std::unique_ptr<RouterEngine::PassThrough> makePassThrough(const PassThroughSpec&) override {
        return std::make_unique<Pass>();
    }
};

} // namespace vvx::testing

#pragma once
// A router driving the live engine on the private audio server, with the states and engine
// errors it published, for the tests that switch protection and pass-through for real.

#include "app/control/LiveRouterEngine.h"
#include "app/control/Router.h"
#include "platform/Clock.h"
#include "platform/ManualExecutor.h"
#include "platform/SerialQueue.h"
#include "tests/support/PrivateServerTest.h"
#include "tests/support/WaitFor.h"

#include <string>
#include <vector>

namespace vvx::testing {

class RouterServerFixture : public PrivateServerTest {
  protected:
    using State = control::Router::State;

    platform::ManualExecutor main;
    platform::SerialQueue background{"router-timing"};
    control::LiveRouterEngine engine{system};
    control::Router router{engine, main, platform::SystemClock::instance(), background};
    std::vector<State> states;
    std::vector<std::string> errors;

    RouterServerFixture() {
        router.setCallbacks({.onState = [this](State s) { states.push_back(s); },
                             .onEngineError = [this](const std::string& e) { errors.push_back(e); },
                             .onMeasured = {},
                             .onOverload = {}});
    }
    ~RouterServerFixture() override { router.shutdown(); }

    bool reached(State state) {
        return waitFor(main, [&] { return !states.empty() && states.back() == state; });
    }
};

} // namespace vvx::testing

// The roll's step as pre_render takes it, in gameplay on one map, for the
// step benches (natively and under Wine): at rest in, or with a roll of 3 s
// always under way (the wanted state flips whenever one has ended).
#pragma once

#include <cstdint>

#include "addon/fog_transition.h"
#include "settings/settings.h"

namespace mistveil::testing {

class RollingSteps {
public:
    explicit RollingSteps(bool rolling) : rolling_(rolling) {
        settings = Settings{};
        settings.transition = 3.0f;
        reset_fog_transition();
        step_fog_transition(true, true, map_id);  // settled in
        wanted_ = !rolling;
    }
    ~RollingSteps() {
        settings = Settings{};
        reset_fog_transition();
    }
    RollingSteps(const RollingSteps&) = delete;
    RollingSteps& operator=(const RollingSteps&) = delete;

    FogRollStep step() {
        const FogRollStep roll = step_fog_transition(wanted_, true, map_id);
        const bool at_rest = wanted_ ? roll.factor == 1.0f : !roll.shown;
        if (rolling_ && at_rest) wanted_ = !wanted_;
        under_way_ += at_rest ? 0 : 1;
        return roll;
    }

    // Rolling: a roll was under way in most of the `steps`; at rest: in none.
    bool as_asked(std::int64_t steps) const { return rolling_ ? under_way_ >= steps / 2 : under_way_ == 0; }

private:
    static constexpr std::uint32_t map_id = 50;
    bool rolling_;
    bool wanted_ = true;
    std::int64_t under_way_ = 0;
};

}  // namespace mistveil::testing

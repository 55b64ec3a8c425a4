#include "addon/fog_transition.h"

#include <algorithm>
#include <cmath>

#include "addon/host.h"
#include "platform/clock.h"
#include "settings/settings.h"

namespace mistveil {

namespace {

FogTransition fog_transition;

FogRollStep step_of(const FogTransition& transition) {
    // At rest in, the factor is exactly 1: the range is the one that is set.
    if (transition.progress >= 1.0f) return FogRollStep{true, 1.0f};
    return FogRollStep{transition.progress > 0.0f,
                       far_range_factor + (1.0f - far_range_factor) * ease(transition.progress)};
}

}  // namespace

float ease(float progress) {
    if (!(progress > 0.0f)) return 0.0f;
    if (progress >= 1.0f) return 1.0f;
    return progress * progress * (3.0f - 2.0f * progress);
}

FogRollStep step_transition(FogTransition& transition, bool wanted, bool animate, float duration_s,
                            MonotonicClock clock) {
    std::int64_t now = 0;
    const float end = wanted ? 1.0f : 0.0f;
    const std::int64_t duration_ns =
        duration_s > 0.0f
            ? static_cast<std::int64_t>(std::llround(std::min(static_cast<double>(duration_s), 1e6) * 1e6)) * 1000
            : 0;
    if (!transition.settled || !animate || duration_ns <= 0) {
        transition.progress = end;
        transition.moving = false;
        transition.settled = true;
    } else if (transition.progress != end) {
        now = clock();
        if (!transition.moving || transition.heading_in != wanted || transition.duration_ns != duration_ns) {
            // A new roll, a reversal or a new pace goes on from where the roll
            // stands; the frame of the change shows that place.
            transition.moving = true;
            transition.heading_in = wanted;
            transition.from = transition.progress;
            transition.start_ns = now;
            transition.duration_ns = duration_ns;
        } else {
            const double moved = static_cast<double>(now - transition.start_ns) / static_cast<double>(duration_ns);
            const double progress = wanted ? transition.from + moved : transition.from - moved;
            if (progress >= 1.0 || progress <= 0.0) {
                transition.progress = end;
                transition.moving = false;
            } else {
                transition.progress = static_cast<float>(progress);
                transition.moving = transition.progress != end;  // rounded onto its end
            }
        }
    }
    FogRollStep step = step_of(transition);
    // Heading in, the fog is shown from the first frame, at its far range.
    step.shown = step.shown || wanted;
    step.now_ns = now;
    return step;
}

FogRollStep step_fog_transition(bool wanted, bool in_gameplay, std::uint32_t map_id) {
    const bool same_map = map_id == fog_transition.map_id;
    fog_transition.map_id = map_id;
    return step_transition(fog_transition, wanted, in_gameplay && same_map, settings.transition, &monotonic_ns);
}

float effective_range(const FogRollStep& step, float range) { return range * step.factor; }

void reset_fog_transition() { fog_transition = FogTransition{}; }

}  // namespace mistveil

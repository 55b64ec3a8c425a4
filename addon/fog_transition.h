// The fog rolls in from afar and back out instead of popping. One eased range
// moves between the set range and a far range; the world fog, its depth cap, the
// names and marks and the minimap ring all take the range from it, so that
// names come back as the fog passes them.
#pragma once

#include <cstdint>

namespace mistveil {

// Where the roll starts and ends, as a factor on the range: far enough that
// the fog's edge starts out past most of what the player sees.
inline constexpr float far_range_factor = 4.0f;

// The ease of the roll: 0 at 0, 1 at 1, zero slope at both ends (a smoothstep,
// the curve of the world fog's own edge). Outside [0, 1] it holds its end.
float ease(float progress);

// The state of the roll, stepped once a frame.
struct FogTransition {
    float progress = 0.0f;         // linear in time: 0 the fog out (far, or off), 1 in at the range
    bool moving = false;           // a roll is under way: only then is the clock read
    bool settled = false;          // false: the next step takes its end at once (a load)
    bool heading_in = false;       // the way the roll under way goes
    float from = 0.0f;             // where it started, when, and how long a whole
    std::int64_t start_ns = 0;     // roll takes: the progress is worked out from
    std::int64_t duration_ns = 0;  // these, not summed frame by frame, so it ends on time
    std::uint32_t map_id = 0;      // the map of the last step
};

// What the frame's users take from one step of the roll.
struct FogRollStep {
    bool shown = false;       // the fog is drawn and names are hidden this frame
    float factor = 1.0f;      // the effective range is this × the set range
    std::int64_t now_ns = 0;  // the clock as the step read it, for the rest of the frame; 0: not read
};

using MonotonicClock = std::int64_t (*)();

// One frame: heads for the fog in (`wanted`) or out, a whole roll taking
// `duration_s` seconds (to the microsecond: 0.6 is 600 ms, not the float's
// 600.000024); a reversal goes back from where the roll stands. Without
// `animate` (a loading screen, a new map) or with a duration of 0, and on the
// first step after a load, the end is taken at once. At rest it reads no clock.
FogRollStep step_transition(FogTransition& transition, bool wanted, bool animate, float duration_s,
                            MonotonicClock clock);

// The addon's one roll, stepped by pre_render with every condition under
// which the player wants the fog (the "Enabled" setting, which its toggle key
// flips, and the map rules), whether gameplay shows, and the map it shows; `settings.transition`
// and the monotonic clock of `time_s` set its pace. Render thread only.
FogRollStep step_fog_transition(bool wanted, bool in_gameplay, std::uint32_t map_id);
// The effective range in the game's units for this frame.
float effective_range(const FogRollStep& step, float range);
// A load starts with no roll under way: the first frame takes its end at once.
void reset_fog_transition();

}  // namespace mistveil

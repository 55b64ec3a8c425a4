// The one line a bench prints for each goal it checks, which scripts/bench
// collects from every program for its summary:
//   goal: WHAT: FIGURE UNIT, goal <= LIMIT UNIT: met
// (">=" for a floor, "NOT met" when missed). Header-only, so that every bench,
// native or Windows, prints the same form.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace mistveil::bench {

enum class Bound { at_most, at_least };

// Prints the goal's line; true when it is met.
inline bool goal_line(const std::string& what, double figure, Bound bound, double limit, const char* unit) {
    const bool met = bound == Bound::at_most ? figure <= limit : figure >= limit;
    // Two decimals, or more where two would print a missed goal's figure
    // equal to its limit ("1.10 x, goal <= 1.10 x: NOT met").
    int decimals = 2;
    for (double scale = 100; decimals < 6; scale *= 10, ++decimals) {
        const double shown = std::round(figure * scale) / scale;
        if ((bound == Bound::at_most ? shown <= limit : shown >= limit) == met) {
            break;
        }
    }
    std::printf("goal: %s: %.*f %s, goal %s %.2f %s: %s\n", what.c_str(), decimals, figure, unit,
                bound == Bound::at_most ? "<=" : ">=", limit, unit, met ? "met" : "NOT met");
    return met;
}

// A goal whose figure could not be taken counts as missed.
inline bool goal_not_measured(const std::string& what, const std::string& why) {
    std::printf("goal: %s: not measured, %s: NOT met\n", what.c_str(), why.c_str());
    return false;
}

}  // namespace mistveil::bench

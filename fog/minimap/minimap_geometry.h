// Where the minimap sits on the screen and the fog triangles that cover it
// past the range. Plain float arithmetic in screen pixels (x right, y down).
#pragma once

#include <span>
#include <vector>

#include "records/snapshots.h"

namespace mistveil {

struct MinimapRect {
    float left = 0, top = 0, right = 0, bottom = 0;  // the compass, pixels
    float centre_x = 0, centre_y = 0;                // the character, pixels
    float radius = 0;                                // the range, pixels
    bool valid = false;
};

// One corner of a fog triangle and the fog's coverage there (0 to 1).
struct FogVertex {
    float x, y;
    float alpha;
};

struct ScreenPoint {
    float x, y;
};

// The soft edge: coverage rises linearly from `inner` to `outer` (pixels).
struct FadeBand {
    float inner, outer;
};

// Segments per ring, and the most vertices a whole triangle list can hold.
inline constexpr int ring_segments = 128;
inline constexpr std::size_t max_fog_vertices = 2 * ring_segments * 18;

// A triangle list whose storage stays from one filling to the next: building
// it again every frame allocates nothing once it has held the longest list,
// and it starts with room for max_fog_vertices.
class FogTriangles {
public:
    FogTriangles();

    std::span<const FogVertex> vertices() const { return {storage_.data(), size_}; }
    void clear() { size_ = 0; }
    // Room for n more vertices at the end; `added` then counts those written there.
    FogVertex* room(std::size_t n);
    void added(std::size_t n) { size_ += n; }

private:
    std::vector<FogVertex> storage_;
    std::size_t size_ = 0;
};

// The compass on a screen of the given size, with the character and the
// compass's range (game units) on it.
MinimapRect minimap_rect(const CompassSnapshot& compass, float screen_width, float screen_height);
// A triangle list (vertices 3k, 3k+1, 3k+2) over `rect` outside the range,
// into `out`, which is emptied first.
void minimap_fog_triangles(const MinimapRect& rect, float edge_px, FogTriangles& out);

}  // namespace mistveil

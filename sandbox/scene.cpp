/*
 * Builds a fixed test scene and derives from it what the renderer, the checks and the addon need:
 * triangles, projections, minimap positions and the two binary records. built_in_scene makes the
 * Scene, and the other functions only read it. World positions are in metres with x east, y up and
 * z north, a left-handed system; to_game_units and map_point convert from there. The drawn
 * picture, project and the camera vectors in the record rest on the same camera_frame, so a change
 * there moves them together.
 */
#include "sandbox/scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace mistveil::sandbox {

namespace {

// 300 game units are 7.62 m, and 24 game units make one map unit.
constexpr float metres_per_unit = 0.0254f;
constexpr float map_units_per_game_unit = 1.0f / 24.0f;
constexpr float degrees = 3.14159265f / 180.0f;

template <class T>
void put(std::uint8_t* record, std::size_t offset, T value) {
    // The type of `value` decides how many bytes are written, so callers must pass the exact width
    // of the field; a wider type would run into the next one. memcpy also works at offsets that
    // are not aligned for the type.
    std::memcpy(record + offset, &value, sizeof value);
}

void put_vec(std::uint8_t* record, std::size_t offset, Vec3 v) {
    put(record, offset, v.x);
    put(record, offset + 4, v.y);
    put(record, offset + 8, v.z);
}

// ASCII text as UTF-16 units, NUL-terminated within `capacity` units.
void put_wide(std::uint8_t* record, std::size_t offset, std::string_view text, std::size_t capacity) {
    // One unit is held back for the terminator, so `capacity` must be at least 1. Longer text is
    // cut without notice.
    const std::size_t count = std::min(text.size(), capacity - 1);
    for (std::size_t i = 0; i < count; ++i) put(record, offset + 2 * i, static_cast<std::uint16_t>(text[i]));
    put(record, offset + 2 * count, std::uint16_t{0});
}

// Bearing 0 is north and 90 is east, and the height of `from` is kept. For bearing -20 and 7.62 m
// the step is about 2.61 m west and 7.16 m north.
Vec3 on_bearing(Vec3 from, float bearing_degrees, float metres) {
    return from + Vec3{std::sin(bearing_degrees * degrees), 0, std::cos(bearing_degrees * degrees)} * metres;
}

// A face colour lit by a fixed sun, so that the boxes read as solids.
Rgb lit(Rgb colour, Vec3 normal) {
    const Vec3 sun = normalise({-0.45f, 0.8f, -0.35f});
    // Faces turned from the sun keep 0.45 of their colour. A top face gets about 0.90, west 0.70,
    // south 0.65, while north and east stay at 0.45.
    const float light = 0.45f + 0.55f * std::max(0.0f, dot(normal, sun));
    return {colour.r * light, colour.g * light, colour.b * light};
}

// The corners must go round the edge in order, because the quad is split along the diagonal from a
// to c. The callers here give them clockwise as seen from the visible side.
void add_quad(std::vector<SceneVertex>& out, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Rgb colour) {
    const std::array<Vec3, 6> corners = {a, b, c, a, c, d};
    for (const Vec3& p : corners) out.push_back({{p.x, p.y, p.z}, {colour.r, colour.g, colour.b}});
}

// `base` is the centre of the bottom face. No bottom face is made, so a box seen from below is
// open.
void add_box(std::vector<SceneVertex>& out, const Box& box) {
    const float w = box.half_width;
    const Vec3 o = box.base;
    // The digits stand for x, y and z, with 0 for the low side and 1 for the high side.
    const Vec3 p000 = o + Vec3{-w, 0, -w}, p100 = o + Vec3{w, 0, -w}, p010 = o + Vec3{-w, box.height, -w},
               p110 = o + Vec3{w, box.height, -w}, p001 = o + Vec3{-w, 0, w}, p101 = o + Vec3{w, 0, w},
               p011 = o + Vec3{-w, box.height, w}, p111 = o + Vec3{w, box.height, w};
    add_quad(out, p000, p010, p110, p100, lit(box.colour, {0, 0, -1}));  // south
    add_quad(out, p101, p111, p011, p001, lit(box.colour, {0, 0, 1}));   // north
    add_quad(out, p001, p011, p010, p000, lit(box.colour, {-1, 0, 0}));  // west
    add_quad(out, p100, p110, p111, p101, lit(box.colour, {1, 0, 0}));   // east
    add_quad(out, p010, p011, p111, p110, lit(box.colour, {0, 1, 0}));   // top
}

}  // namespace

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(Vec3 a) { return std::sqrt(dot(a, a)); }
// The vector must not be zero, or the result is not a number.
Vec3 normalise(Vec3 a) { return a * (1.0f / length(a)); }

// Game units have north as y and height as a negative z. The character at (12, 0, -8) m becomes
// about (472.4, -315.0, 0).
GameUnits to_game_units(Vec3 m) { return {m.x / metres_per_unit, m.z / metres_per_unit, -m.y / metres_per_unit}; }

float distance_in_units(Vec3 a, Vec3 b) { return length(a - b) / metres_per_unit; }

// The same arguments give the same scene. An unknown camera name gives no scene, and `height` must
// not be zero because the aspect ratio divides by it.
std::optional<Scene> built_in_scene(std::string_view camera, int width, int height) {
    Scene scene;
    scene.width = width;
    scene.height = height;
    scene.character = {12.0f, 0.0f, -8.0f};
    const Vec3 c = scene.character;

    // Two rows of pillars running north from the character, at known distances.
    const std::array<float, 10> pillar_distances = {8, 12, 16, 20, 24, 28, 34, 42, 52, 64};
    for (std::size_t i = 0; i < pillar_distances.size(); ++i) {
        const float side = (i % 2 == 0) ? -4.5f : 4.5f;
        const float d = pillar_distances[i];
        // Solves for the northward part so that the pillar's ground distance is exactly d: for d =
        // 8 it is sqrt(64 - 20.25), about 6.61 m. Each distance has to be at least 4.5, or the
        // root has no real value.
        const float north = std::sqrt(d * d - side * side);
        const float shade = 0.05f * static_cast<float>(i % 3);
        scene.pillars.push_back({c + Vec3{side, 0, north}, 0.6f, 5.0f, {0.62f + shade, 0.55f, 0.47f - shade}});
    }

    // The party, at known distances in game units (range 900 hides names past 700).
    struct Placement {
        const char* name;
        float bearing;
        float units;
        Rgb colour;
        bool commander;
    };
    const std::array<Placement, 5> party = {{
        {"Aldis", -20, 300, {0.20f, 0.65f, 0.90f}, false},
        {"Brannoc", 12, 550, {0.25f, 0.40f, 0.95f}, true},
        {"Corwen", -6, 680, {0.85f, 0.80f, 0.25f}, false},
        {"Dalla", 24, 760, {0.80f, 0.35f, 0.75f}, false},
        {"Evander", -14, 1400, {0.30f, 0.85f, 0.45f}, false},
    }};
    for (const Placement& p : party) {
        scene.members.push_back({p.name, on_bearing(c, p.bearing, p.units * metres_per_unit), p.colour, p.commander});
    }
    for (std::size_t i = 0; i < scene.members.size(); ++i) {
        // The mark keeps the member's index, so the members must not be reordered afterwards. It
        // floats 2.4 m above the feet, clear of the 1.8 m box that scene_triangles draws.
        if (scene.members[i].commander) {
            scene.marks.push_back({"commander", scene.members[i].position + Vec3{0, 2.4f, 0}, static_cast<int>(i)});
        }
    }
    // An index of -1 means that the mark belongs to no member.
    scene.marks.push_back({"squad marker", on_bearing(c, 32, 1100 * metres_per_unit) + Vec3{0, 1.0f, 0}, -1});

    // All three cameras look at this one point, 6 m north of the character, so only the eye
    // differs between them.
    const Vec3 target = c + Vec3{0, 1.2f, 6.0f};
    Vec3 eye;
    if (camera == "behind") {
        eye = c + Vec3{0, 3.4f, -7.5f};
    } else if (camera == "high") {
        eye = c + Vec3{0, 14.0f, -12.0f};
    } else if (camera == "side") {
        eye = c + Vec3{-11.0f, 4.0f, 2.0f};
    } else {
        return std::nullopt;
    }
    // Readers of the camera block therefore have to normalise the direction themselves, as
    // camera_frame does.
    const Vec3 direction = (target - eye) * 3.0f;  // deliberately not of unit length
    scene.camera.position[0] = eye.x;
    scene.camera.position[1] = eye.y;
    scene.camera.position[2] = eye.z;
    scene.camera.direction[0] = direction.x;
    scene.camera.direction[1] = direction.y;
    scene.camera.direction[2] = direction.z;
    scene.camera.up[0] = 0;
    scene.camera.up[1] = 1;
    scene.camera.up[2] = 0;
    scene.camera.fov_y = 65.0f * degrees;
    scene.camera.aspect = static_cast<float>(width) / static_cast<float>(height);
    return scene;
}

Vec3 camera_position(const CameraBlock& camera) { return {camera.position[0], camera.position[1], camera.position[2]}; }

// The direction must be neither zero nor parallel to the up vector, since either would make a zero
// vector to normalise.
CameraFrame camera_frame(const CameraBlock& camera) {
    CameraFrame frame;
    frame.forward = normalise({camera.direction[0], camera.direction[1], camera.direction[2]});
    // Up cross forward gives right in this left-handed system: (0, 1, 0) cross (0, 0, 1) is (1, 0,
    // 0), east.
    frame.right = normalise(cross({camera.up[0], camera.up[1], camera.up[2]}, frame.forward));
    // Computed anew because the block's up is plain vertical while the camera looks downwards. It
    // needs no normalising, as both inputs are unit vectors at right angles.
    frame.up = cross(frame.forward, frame.right);
    frame.tan_half_y = std::tan(0.5f * camera.fov_y);
    frame.tan_half_x = frame.tan_half_y * camera.aspect;
    return frame;
}

ClipRows clip_rows(const CameraBlock& camera) {
    const CameraFrame f = camera_frame(camera);
    const Vec3 eye = camera_position(camera);
    // After division by w the depth is a + b / view depth, which is 0 at the near plane and 1 at
    // the far plane.
    const float a = far_plane / (far_plane - near_plane);
    const float b = -near_plane * far_plane / (far_plane - near_plane);
    auto row = [&](Vec3 axis, float scale, float add) {
        // The last entry folds in the move to the eye, so a point in metres can be multiplied
        // directly with 1 as its fourth component.
        return std::array<float, 4>{axis.x * scale, axis.y * scale, axis.z * scale, -dot(axis, eye) * scale + add};
    };
    // The rows give clip x, y, z and w in that order; w is the plain view depth.
    const std::array<std::array<float, 4>, 4> rows = {row(f.right, 1.0f / f.tan_half_x, 0),
                                                      row(f.up, 1.0f / f.tan_half_y, 0), row(f.forward, a, b),
                                                      row(f.forward, 1.0f, 0)};
    ClipRows out{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out.rows[i][j] = rows[i][j];
    return out;
}

// This is the distance along the view direction, not the straight line to the eye, and it is
// negative behind the camera.
float view_depth(const CameraBlock& camera, Vec3 point) {
    return dot(point - camera_position(camera), camera_frame(camera).forward);
}

std::optional<Pixel> project(const Scene& scene, Vec3 point) {
    const CameraFrame f = camera_frame(scene.camera);
    const Vec3 v = point - camera_position(scene.camera);
    const float depth = dot(v, f.forward);
    // Keeps the divisions below from zero and from points behind the eye, which would come out
    // mirrored. Points beyond the sides are still returned, with pixels outside the screen.
    if (depth <= near_plane) return std::nullopt;
    const float ndc_x = dot(v, f.right) / (depth * f.tan_half_x);
    const float ndc_y = dot(v, f.up) / (depth * f.tan_half_y);
    // A point straight ahead has both coordinates 0 and lands on (640, 360) at 1280 × 720. The y
    // axis is flipped because pixels count downwards.
    return Pixel{(ndc_x + 1) * 0.5f * static_cast<float>(scene.width),
                 (1 - ndc_y) * 0.5f * static_cast<float>(scene.height)};
}

MapPoint map_point(const CompassSetup& compass, Vec3 metres) {
    const GameUnits u = to_game_units(metres);
    // North is subtracted because map y grows southwards: 240 game units north lowers y by 10 map
    // units.
    return {compass.map_origin_x + u.x * map_units_per_game_unit, compass.map_origin_y - u.y * map_units_per_game_unit};
}

// The minimap is centred here and not always on the character; the offset shifts the two apart.
MapPoint map_centre(const Scene& scene) {
    const MapPoint p = map_point(scene.compass, scene.character);
    return {p.x + scene.compass.centre_offset_x, p.y + scene.compass.centre_offset_y};
}

float ui_scale(std::int32_t ui_size) {
    constexpr std::array<float, 4> scales = {0.9f, 1.0f, 1.111f, 1.224f};
    // Sizes outside 0 to 3 use the nearest entry, so 5 gives 1.224.
    return scales[static_cast<std::size_t>(std::clamp(ui_size, 0, 3))];
}

// The rectangle always touches the right edge of the screen. At the bottom it keeps a margin taken
// from the table as it is, not scaled again: a height of 720 and size 1 put its lower edge at 683.
ScreenRect compass_rect(const Scene& scene) {
    constexpr std::array<float, 4> bottom_margins = {33, 37, 41, 45};
    const CompassSetup& c = scene.compass;
    const float scale = ui_scale(c.ui_size);
    const float w = c.width * scale, h = c.height * scale;
    ScreenRect r;
    r.right = static_cast<float>(scene.width);
    r.left = r.right - w;
    if (c.top_right) {
        r.top = 1;
        r.bottom = h + 1;
    } else {
        r.bottom =
            static_cast<float>(scene.height) - bottom_margins[static_cast<std::size_t>(std::clamp(c.ui_size, 0, 3))];
        r.top = r.bottom - h;
    }
    return r;
}

float minimap_pixels_per_map_unit(const Scene& scene) {
    // A larger map_scale shows more map in the same space: scale 2 at size 1 gives half a pixel
    // per map unit. It must not be zero.
    return ui_scale(scene.compass.ui_size) / scene.compass.map_scale;
}

Pixel minimap_pixel(const Scene& scene, Vec3 metres) {
    const ScreenRect r = compass_rect(scene);
    const MapPoint centre = map_centre(scene);
    const MapPoint p = map_point(scene.compass, metres);
    const float k = minimap_pixels_per_map_unit(scene);
    // Offsets are taken from the map centre first, so that the rotation below turns about the
    // middle of the minimap.
    float dx = (p.x - centre.x) * k, dy = (p.y - centre.y) * k;
    if (scene.compass.rotation_enabled) {
        const float cs = std::cos(scene.compass.rotation), sn = std::sin(scene.compass.rotation);
        // With y pointing down, a positive angle turns clockwise on the screen: a quarter turn
        // takes (1, 0) to (0, 1), from right to below. Nothing is clipped, so far points lie
        // outside the rectangle.
        const float rx = cs * dx - sn * dy, ry = sn * dx + cs * dy;
        dx = rx;
        dy = ry;
    }
    return {(r.left + r.right) * 0.5f + dx, (r.top + r.bottom) * 0.5f + dy};
}

// Gives a plain triangle list with no shared vertices: 6 for each ground tile and 30 for each box.
std::vector<SceneVertex> scene_triangles(const Scene& scene) {
    std::vector<SceneVertex> out;
    // Ground: a checker of 3 m tiles around the character.
    constexpr float tile = 3.0f;
    // Rounded down to whole tiles, so the ground can end up to one tile short of ground_half_size
    // on each side.
    const int tiles = static_cast<int>(scene.ground_half_size / tile);
    const Vec3 c = scene.character;
    for (int i = -tiles; i < tiles; ++i) {
        for (int j = -tiles; j < tiles; ++j) {
            const float x0 = c.x + static_cast<float>(i) * tile, z0 = c.z + static_cast<float>(j) * tile;
            // The lowest bit also works for negative sums: i = -1 and j = 0 give -1, which is odd
            // and so dark.
            const bool dark = ((i + j) & 1) != 0;
            const Rgb colour = dark ? Rgb{0.30f, 0.42f, 0.24f} : Rgb{0.36f, 0.50f, 0.28f};
            add_quad(out, {x0, 0, z0}, {x0, 0, z0 + tile}, {x0 + tile, 0, z0 + tile}, {x0 + tile, 0, z0}, colour);
        }
    }
    for (const Box& pillar : scene.pillars) add_box(out, pillar);
    add_box(out, {scene.character, 0.35f, 1.85f, {0.92f, 0.38f, 0.16f}});
    for (const PartyMember& m : scene.members) add_box(out, {m.position, 0.35f, 1.8f, m.colour});
    return out;
}

// write_mumble_link has room for 255 characters of this text. A longer one would be cut there and
// no longer parse as JSON.
std::string identity_json(const Scene& scene) {
    const int fov_thousandths = static_cast<int>(scene.camera.fov_y * 1000.0f);
    const std::string map = std::to_string(scene.context.map_id);
    return "{\"name\":\"Tarnwick\",\"profession\":4,\"spec\":0,\"race\":3,\"map_id\":" + map +
           ",\"world_id\":0,\"team_color_id\":0,\"commander\":false,\"map\":" + map +
           ",\"fov\":" + std::to_string(fov_thousandths / 1000) + "." + std::to_string(fov_thousandths % 1000) +
           ",\"uisz\":" + std::to_string(scene.compass.ui_size) + "}";
}

void write_mumble_link(const Scene& scene, std::uint32_t tick, std::uint8_t* record) {
    // `record` must hold mumble_link_size bytes. Clearing it first leaves the fields that are not
    // written below at zero, with nothing left over from the last frame.
    std::memset(record, 0, mumble_link_size);
    const CameraFrame frame = camera_frame(scene.camera);
    put(record, 0, std::uint32_t{2});  // version
    put(record, 4, tick);
    // Positions in this part of the record stay in metres; only the map coordinates further down
    // are converted.
    put_vec(record, 8, scene.character);
    put_vec(record, 20, Vec3{0, 0, 1});  // avatar front
    put_vec(record, 32, Vec3{0, 1, 0});  // avatar top
    put_wide(record, 44, "Guild Wars 2", 256);
    put_vec(record, 556, camera_position(scene.camera));
    // Taken from camera_frame because the scene's own direction is three times unit length and its
    // up vector is not at right angles to the view.
    put_vec(record, 568, frame.forward);
    put_vec(record, 580, frame.up);
    put_wide(record, 592, identity_json(scene), 256);
    put(record, 1104, std::uint32_t{48});  // context length

    const CompassSetup& c = scene.compass;
    put(record, 1136, scene.context.map_id);
    put(record, 1140, scene.context.map_type);
    // Each state is one bit: a compass at the top right without rotation, while typing, gives 2 +
    // 8 + 32 = 42.
    const std::uint32_t ui_state = (c.top_right ? 2u : 0u) | (c.rotation_enabled ? 4u : 0u) | 8u /* game has focus */ |
                                   (scene.context.typing ? 32u : 0u);
    put(record, 1156, ui_state);
    put(record, 1160, c.width);
    put(record, 1162, c.height);
    put(record, 1164, c.rotation);
    // The player and the centre are written separately, and they differ as soon as the compass has
    // a centre offset.
    const MapPoint player = map_point(c, scene.character);
    const MapPoint centre = map_centre(scene);
    put(record, 1168, player.x);
    put(record, 1172, player.y);
    put(record, 1176, centre.x);
    put(record, 1180, centre.y);
    put(record, 1184, c.map_scale);
    put_wide(record, 1364, "", 2048);
}

void write_host_link(const Scene& scene, bool in_gameplay, std::uint8_t* record) {
    std::memset(record, 0, host_link_size);
    put(record, 0, static_cast<std::uint32_t>(scene.width));
    put(record, 4, static_cast<std::uint32_t>(scene.height));
    // The suffix matters: without it `put` would write an eight-byte double instead of a four-byte
    // float.
    put(record, 8, 1.0f);  // interface scaling
    record[host_link_in_gameplay] = in_gameplay ? 1 : 0;
}

}  // namespace mistveil::sandbox

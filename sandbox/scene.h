// The sandbox game's built-in scene: where the character, the pillars, the
// party and the marks stand, the camera, the compass, and the records the
// game publishes about them (the Mumble Link record, the host link record).
// Plain arithmetic; no platform code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/stagehand_wire.h"

namespace mistveil::sandbox {

// Metres in the Mumble Link axes: x east, y up, z north.
struct Vec3 {
    float x = 0, y = 0, z = 0;
};

Vec3 operator+(Vec3 a, Vec3 b);
Vec3 operator-(Vec3 a, Vec3 b);
Vec3 operator*(Vec3 a, float s);
float dot(Vec3 a, Vec3 b);
Vec3 cross(Vec3 a, Vec3 b);
float length(Vec3 a);
Vec3 normalise(Vec3 a);

struct Rgb {
    float r = 0, g = 0, b = 0;
};

// The game's units and axes (1 unit = 0.0254 m; x east, y north, z down).
struct GameUnits {
    float x = 0, y = 0, z = 0;
};
GameUnits to_game_units(Vec3 metres);
float distance_in_units(Vec3 a, Vec3 b);

// A box standing on the ground: pillars, the character, party members.
struct Box {
    Vec3 base;  // centre of its foot
    float half_width = 0.5f;
    float height = 1.0f;
    Rgb colour;
};

struct PartyMember {
    std::string name;
    Vec3 position;  // feet, metres
    Rgb colour;
    bool commander = false;  // carries the commander's tag
};

// A mark the game draws over the world (the commander's tag and others).
struct Mark {
    std::string label;
    Vec3 position;    // metres
    int member = -1;  // the party member it floats over, or -1
};

// What the game publishes about its compass (the minimap).
struct CompassSetup {
    std::uint16_t width = 256, height = 256;  // pixels before the interface scale
    bool top_right = false;
    bool rotation_enabled = false;
    float rotation = 0;                                // radians
    float map_scale = 0.4f;                            // map coordinates per pixel at interface scale 1
    std::int32_t ui_size = 1;                          // 0 small .. 3 larger
    float map_origin_x = 40000, map_origin_y = 30000;  // map coordinates of the world's origin
    float centre_offset_x = 0, centre_offset_y = 0;    // map centre minus the character, map coordinates
};

// The map the game publishes, and whether one of its text boxes (its chat)
// has the keyboard.
struct GameContext {
    std::uint32_t map_id = 1452;
    std::uint32_t map_type = 5;  // the open world
    bool typing = false;
};

struct Scene {
    int width = 1280, height = 720;
    Vec3 character;
    std::vector<Box> pillars;
    std::vector<PartyMember> members;
    std::vector<Mark> marks;
    CameraBlock camera{};
    CompassSetup compass;
    GameContext context;
    float ground_half_size = 90;  // metres around the character
};

inline constexpr const char* camera_names = "high, behind, side";
inline constexpr const char* default_camera = "high";

// The built-in scene seen from a named camera; empty for an unknown name.
std::optional<Scene> built_in_scene(std::string_view camera, int width, int height);

// The camera's frame as the world fog builds it: forward, right, up (unit).
struct CameraFrame {
    Vec3 forward, right, up;
    float tan_half_x = 1, tan_half_y = 1;
};
CameraFrame camera_frame(const CameraBlock& camera);
Vec3 camera_position(const CameraBlock& camera);

inline constexpr float near_plane = 0.1f;
inline constexpr float far_plane = 1000.0f;

// Row-major clip transform (clip = rows × (p, 1)), Direct3D depth 0..1.
struct ClipRows {
    float rows[4][4];
};
ClipRows clip_rows(const CameraBlock& camera);

// Screen pixel (x right, y down) of a world point; empty when behind the camera.
struct Pixel {
    float x = 0, y = 0;
};
std::optional<Pixel> project(const Scene& scene, Vec3 point);
// Distance along the view direction, metres.
float view_depth(const CameraBlock& camera, Vec3 point);

// Map coordinates of a world point (x east, y south; 24 units each).
struct MapPoint {
    float x = 0, y = 0;
};
MapPoint map_point(const CompassSetup& compass, Vec3 metres);
MapPoint map_centre(const Scene& scene);

// Where the game draws its compass: hugging the right edge, one pixel below
// the top or a margin (by interface size) above the bottom.
struct ScreenRect {
    float left = 0, top = 0, right = 0, bottom = 0;
};
float ui_scale(std::int32_t ui_size);
ScreenRect compass_rect(const Scene& scene);
// A world point on the minimap, in screen pixels.
Pixel minimap_pixel(const Scene& scene, Vec3 metres);
// Pixels per map coordinate on the minimap.
float minimap_pixels_per_map_unit(const Scene& scene);

// One vertex of the scene's triangle list.
struct SceneVertex {
    float position[3];
    float colour[3];
};
std::vector<SceneVertex> scene_triangles(const Scene& scene);

// The game's records. Sizes are the published ones.
inline constexpr std::size_t mumble_link_size = 5460;
inline constexpr std::size_t host_link_size = 64;
inline constexpr std::size_t host_link_in_gameplay = 14;
// Writes every field the game fills: positions, identity JSON (UTF-16, with
// "uisz"), map id and type, UI state, compass and map coordinates.
void write_mumble_link(const Scene& scene, std::uint32_t tick, std::uint8_t* record);
void write_host_link(const Scene& scene, bool in_gameplay, std::uint8_t* record);
std::string identity_json(const Scene& scene);

}  // namespace mistveil::sandbox

// Stagehand's shared slot table and the record it hands a slot's callback,
// as far as this addon reads and writes them. Layouts are a wire format.
#pragma once

#include <cstddef>
#include <cstdint>

struct ID3D11DeviceContext;
struct ID3D11ShaderResourceView;
struct ID3D11RenderTargetView;
struct ImDrawList;

namespace mistveil {

// The table is a named mapping of its own in each process: this format with
// the process id (for swprintf).
inline constexpr const wchar_t* slot_table_name_format = L"Stagehand.v1.%lu";

inline constexpr std::uint32_t stagehand_protocol_version = 4;
inline constexpr std::size_t slot_count = 64;
inline constexpr std::size_t slot_table_size = 2056;

inline constexpr std::int32_t stage_world = 3;
inline constexpr std::int32_t stage_overlay = 4;

struct CameraBlock {
    float position[3];
    float direction[3];  // not necessarily of unit length
    float up[3];
    float fov_y;   // vertical field of view, radians
    float aspect;  // horizontal tangent = vertical tangent × aspect
};
static_assert(offsetof(CameraBlock, direction) == 12);
static_assert(offsetof(CameraBlock, up) == 24);
static_assert(offsetof(CameraBlock, fov_y) == 36);
static_assert(offsetof(CameraBlock, aspect) == 40);

struct StageRecord {
    std::int32_t stage;
    std::uint32_t width;
    std::uint32_t height;
    float depth_scale;
    const CameraBlock* camera;
    std::uint8_t stagehand_24[8];
    ID3D11DeviceContext* context;
    std::uint8_t stagehand_40[8];
    ID3D11ShaderResourceView* depth_view;
    ImDrawList* draw_list;
    std::uint8_t stagehand_64[24];
    ID3D11RenderTargetView* target_view;
    const void* link;  // floats at 8, 12, 16: the character's position in metres
};
static_assert(offsetof(StageRecord, width) == 4);
static_assert(offsetof(StageRecord, height) == 8);
static_assert(offsetof(StageRecord, depth_scale) == 12);
static_assert(offsetof(StageRecord, camera) == 16);
static_assert(offsetof(StageRecord, context) == 32);
static_assert(offsetof(StageRecord, depth_view) == 48);
static_assert(offsetof(StageRecord, draw_list) == 56);
static_assert(offsetof(StageRecord, target_view) == 88);
static_assert(offsetof(StageRecord, link) == 96);

using StageCallback = void (*)(const StageRecord* record);

struct Slot {
    std::uint32_t claim;  // 0 free, 1 taken; atomic operations only
    std::uint32_t param;
    std::uint32_t client_version;
    std::uint32_t reserved_12;
    StageCallback callback;  // atomic exchange only
    std::uint32_t busy;      // Stagehand's; read only
    std::uint32_t reserved_28;
};
static_assert(sizeof(Slot) == 32);
static_assert(offsetof(Slot, param) == 4);
static_assert(offsetof(Slot, client_version) == 8);
static_assert(offsetof(Slot, callback) == 16);
static_assert(offsetof(Slot, busy) == 24);

struct SlotTable {
    std::uint32_t host_version;
    std::uint32_t oldest_client_version;
    Slot slots[slot_count];
};
static_assert(sizeof(SlotTable) == slot_table_size);
static_assert(offsetof(SlotTable, slots) == 8);
static_assert(offsetof(SlotTable, slots) + 63 * sizeof(Slot) == 2024);

}  // namespace mistveil

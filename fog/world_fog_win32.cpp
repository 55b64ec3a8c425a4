// The world fog's table over the DLL's one FogRenderer.
#include <d3d11.h>
#include <dxgi.h>

#include "fog/fog_renderer_win32.h"

namespace mistveil {

FogRenderer fog_renderer;

namespace {

bool fog_objects_ready() { return fog_renderer.ready; }

void setup_graphics(void* game_swap_chain, LogFunction warning) {
    if (game_swap_chain == nullptr) {
        return;
    }
    auto* const swap_chain = static_cast<IDXGISwapChain*>(game_swap_chain);
    ID3D11Device* device = nullptr;
    // GetDevice hands over a reference, which the Release at the end gives back. A failure here
    // returns without a warning; only a failed create is reported.
    if (FAILED(swap_chain->GetDevice(__uuidof(ID3D11Device), reinterpret_cast<void**>(&device))) || device == nullptr) {
        return;
    }
    if (!fog_renderer.create(device)) {
        warning("The fog's shaders and states could not be made, so no fog is drawn.");
    }
    // The renderer keeps no reference to the device itself.
    device->Release();
}

void release_fog_objects() { fog_renderer.release(); }

void draw_world_fog(const StageRecord& record, const CameraBlock& camera, const FogParams& params) {
    fog_renderer.draw_world(record, camera, params);
}

}  // namespace

// The entries are matched to WorldFog's fields by position, so their order must follow the struct.
// They carry no renderer argument, which is why they act on the one global.
const WorldFog direct3d_world_fog{&fog_objects_ready, &setup_graphics, &release_fog_objects, &draw_world_fog};

}  // namespace mistveil

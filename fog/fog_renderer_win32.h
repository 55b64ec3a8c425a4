// The world fog's Direct3D 11 objects, the pass that draws with them and the
// table of functions over the DLL's one instance (all in fog_renderer_win32.cpp;
// the pass saves and restores the context with PipelineStateBlock).
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include "fog/world_fog.h"
#include "records/snapshots.h"
#include "records/stagehand_wire.h"

namespace mistveil {

class FogRenderer {
public:
    // Releases what is held, then makes the nine objects in order; on the
    // first failure releases what was made and answers false.
    bool create(ID3D11Device* device);
    // Safe at any time from the owning thread, also when nothing is held.
    void release();
    // Draws the fog over the stage's bound target and, when the record offers
    // `target_view`, caps the scene's depth at the range; leaves the context's
    // state as it found it.
    void draw_world(const StageRecord& record, const CameraBlock& camera, const FogParams& params);

    template <class T>
    using Ref = Microsoft::WRL::ComPtr<T>;

    Ref<ID3D11VertexShader> vertex_shader;
    Ref<ID3D11PixelShader> fog_shader;
    Ref<ID3D11PixelShader> depth_shader;
    Ref<ID3D11Buffer> constants;
    Ref<ID3D11BlendState> fog_blend;
    Ref<ID3D11BlendState> depth_blend;
    Ref<ID3D11DepthStencilState> depth_state;
    Ref<ID3D11RasterizerState> raster_state;
    // The fog shader without the noise, for mist 0 (made last).
    Ref<ID3D11PixelShader> no_mist_shader;
    bool ready = false;

    // The fog shader the pass draws with: with mist 0 the shade is exactly 1,
    // and the shader without the noise gives the same bits for less work.
    ID3D11PixelShader* fog_shader_for(float mist) const {
        return mist == 0.0f ? no_mist_shader.Get() : fog_shader.Get();
    }

private:
    bool make_objects(ID3D11Device* device);
    void cap_depth(ID3D11DeviceContext* context, const StageRecord& record, ID3D11RenderTargetView* saved_target,
                   ID3D11DepthStencilView* saved_depth);
};

// The one instance of the DLL, used on the render thread.
extern FogRenderer fog_renderer;

// The world fog over that instance, as the table the shell is handed: each
// entry calls the renderer straight on.
extern const WorldFog direct3d_world_fog;

}  // namespace mistveil

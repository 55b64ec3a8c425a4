// The world fog's Direct3D 11 side: the renderer's nine objects, the pass
// that draws with them, and the table of functions the shell is handed over
// the DLL's one renderer.
#include "fog/fog_renderer_win32.h"

#include <d3d11.h>
#include <dxgi.h>

#include <cstring>

#include "fog/fog_constants.h"
#include "fog/pipeline_state_block_win32.h"
#include "fog_shaders/depth_limit_ps.h"
#include "fog_shaders/fog_no_mist_ps.h"
#include "fog_shaders/fog_ps.h"
#include "fog_shaders/fullscreen_vs.h"

namespace mistveil {

namespace {

// Builds the description behind both blend states of the pass. Only the colour factors, the source
// alpha factor, the two operations and the write mask vary; the destination alpha factor is always
// one.
D3D11_BLEND_DESC blend_description(D3D11_BLEND source, D3D11_BLEND destination, D3D11_BLEND_OP operation,
                                   D3D11_BLEND source_alpha, D3D11_BLEND_OP alpha_operation, UINT8 write_mask) {
    D3D11_BLEND_DESC desc{};  // targets 1 to 7 stay zero
    desc.AlphaToCoverageEnable = FALSE;
    // With independent blending off, Direct3D applies the entry of target 0 to every bound target
    // and ignores the zeroed entries 1 to 7.
    desc.IndependentBlendEnable = FALSE;
    D3D11_RENDER_TARGET_BLEND_DESC& target = desc.RenderTarget[0];
    target.BlendEnable = TRUE;
    target.SrcBlend = source;
    target.DestBlend = destination;
    target.BlendOp = operation;
    target.SrcBlendAlpha = source_alpha;
    target.DestBlendAlpha = D3D11_BLEND_ONE;
    target.BlendOpAlpha = alpha_operation;
    target.RenderTargetWriteMask = write_mask;
    return desc;
}

}  // namespace

// Releasing first turns `ready` off and lets a second call start clean with another device. A null
// device takes the failure path too, so it also drops whatever was held before.
bool FogRenderer::create(ID3D11Device* device) {
    release();
    if (device == nullptr || !make_objects(device)) {
        release();
        return false;
    }
    ready = true;
    return true;
}

// Stops at the first failure and leaves the objects made so far in their members; `create` is the
// one that clears them.
bool FogRenderer::make_objects(ID3D11Device* device) {
    // `sizeof` needs the bytecode to be a real array here: were it a pointer, only the pointer's
    // size would be passed as the length.
    if (FAILED(device->CreateVertexShader(fullscreen_vs_bytecode, sizeof fullscreen_vs_bytecode, nullptr,
                                          vertex_shader.ReleaseAndGetAddressOf()))) {
        return false;
    }
    if (FAILED(device->CreatePixelShader(fog_ps_bytecode, sizeof fog_ps_bytecode, nullptr,
                                         fog_shader.ReleaseAndGetAddressOf()))) {
        return false;
    }
    if (FAILED(device->CreatePixelShader(depth_limit_ps_bytecode, sizeof depth_limit_ps_bytecode, nullptr,
                                         depth_shader.ReleaseAndGetAddressOf()))) {
        return false;
    }

    D3D11_BUFFER_DESC buffer{};
    // Direct3D 11 wants a constant buffer's size in multiples of 16 bytes: seven rows of 16 give
    // 112.
    buffer.ByteWidth = sizeof(FogConstants);
    // Dynamic usage with CPU write access is what allows `draw_world` to map the buffer with
    // discard for each draw.
    buffer.Usage = D3D11_USAGE_DYNAMIC;
    buffer.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    buffer.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    buffer.MiscFlags = 0;
    buffer.StructureByteStride = 0;
    if (FAILED(device->CreateBuffer(&buffer, nullptr, constants.ReleaseAndGetAddressOf()))) {
        return false;
    }

    // Non-premultiplied alpha over the frame; the frame's alpha is never written.
    const D3D11_BLEND_DESC fog = blend_description(
        D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD,
        D3D11_COLOR_WRITE_ENABLE_RED | D3D11_COLOR_WRITE_ENABLE_GREEN | D3D11_COLOR_WRITE_ENABLE_BLUE);
    // For example, a fog colour of 0.4 with alpha 0.25 over a frame value of 0.8 gives 0.4 × 0.25
    // + 0.8 × 0.75 = 0.7.
    if (FAILED(device->CreateBlendState(&fog, fog_blend.ReleaseAndGetAddressOf()))) {
        return false;
    }
    // The smaller of the limit and the stored depth, in the red channel only.
    const D3D11_BLEND_DESC depth = blend_description(D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_MIN,
                                                     D3D11_BLEND_ONE, D3D11_BLEND_OP_MIN, D3D11_COLOR_WRITE_ENABLE_RED);
    // The min operation ignores the blend factors. A limit of 0.6 turns a stored 0.9 into 0.6 and
    // leaves a stored 0.3 alone, so the draw can lower a stored value but not raise it.
    if (FAILED(device->CreateBlendState(&depth, depth_blend.ReleaseAndGetAddressOf()))) {
        return false;
    }

    D3D11_DEPTH_STENCIL_DESC depth_stencil{};
    // The fog is drawn with the stage's own depth buffer possibly still bound; with the test off,
    // nothing in it can reject the triangle, and nothing is written to it.
    depth_stencil.DepthEnable = FALSE;
    depth_stencil.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    depth_stencil.DepthFunc = D3D11_COMPARISON_ALWAYS;
    depth_stencil.StencilEnable = FALSE;
    depth_stencil.StencilReadMask = D3D11_DEFAULT_STENCIL_READ_MASK;
    depth_stencil.StencilWriteMask = D3D11_DEFAULT_STENCIL_WRITE_MASK;
    // Zero is not a valid stencil operation, so both faces get explicit values although the
    // stencil test is off.
    const D3D11_DEPTH_STENCILOP_DESC keep{D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                          D3D11_COMPARISON_ALWAYS};
    depth_stencil.FrontFace = keep;
    depth_stencil.BackFace = keep;
    if (FAILED(device->CreateDepthStencilState(&depth_stencil, depth_state.ReleaseAndGetAddressOf()))) {
        return false;
    }

    D3D11_RASTERIZER_DESC raster{};
    raster.FillMode = D3D11_FILL_SOLID;
    // Without culling, the winding of the full-screen triangle does not matter.
    raster.CullMode = D3D11_CULL_NONE;
    raster.FrontCounterClockwise = FALSE;
    raster.DepthBias = 0;
    raster.DepthBiasClamp = 0.0f;
    raster.SlopeScaledDepthBias = 0.0f;
    raster.DepthClipEnable = TRUE;
    // Scissor rectangles already set on the context would otherwise clip the draw; with the test
    // off the pass need not set its own.
    raster.ScissorEnable = FALSE;
    raster.MultisampleEnable = FALSE;
    raster.AntialiasedLineEnable = FALSE;
    if (FAILED(device->CreateRasterizerState(&raster, raster_state.ReleaseAndGetAddressOf()))) {
        return false;
    }
    return SUCCEEDED(device->CreatePixelShader(fog_no_mist_ps_bytecode, sizeof fog_no_mist_ps_bytecode, nullptr,
                                               no_mist_shader.ReleaseAndGetAddressOf()));
}

// Resetting an empty reference does nothing, so this also serves a half-made set. Clearing `ready`
// makes `draw_world` return early until the next successful `create`.
void FogRenderer::release() {
    vertex_shader.Reset();
    fog_shader.Reset();
    depth_shader.Reset();
    constants.Reset();
    fog_blend.Reset();
    depth_blend.Reset();
    depth_state.Reset();
    raster_state.Reset();
    no_mist_shader.Reset();
    ready = false;
}

// The world fog pass: one full-screen draw of the fog over the stage's target
// and, when the record offers a target view of the scene's depth, a second
// that caps the depth at the range.
namespace {

constexpr UINT resource_slot_count = D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT;
constexpr UINT all_samples = 0xffffffff;

// The shader resource slots of one stage that hold a view of one texture. The
// list owns one reference to each kept view.
struct ViewsOfTexture {
    // Filled by the context's Get calls, which add a reference to each view they return. There is
    // no destructor to give these back: `keep_only` releases the views it drops and
    // `bind_back_and_release` the rest, so both must run.
    ID3D11ShaderResourceView* views[resource_slot_count] = {};

    // Empties the slots whose view is of another texture. `GetResource` adds a reference that is
    // dropped at once, as only the pointer is compared and the view itself keeps its resource
    // alive.
    void keep_only(ID3D11Resource* texture) {
        for (ID3D11ShaderResourceView*& view : views) {
            if (view == nullptr) {
                continue;
            }
            ID3D11Resource* resource = nullptr;
            view->GetResource(&resource);
            const bool of_texture = resource == texture;
            if (resource != nullptr) {
                resource->Release();
            }
            if (!of_texture) {
                view->Release();
                view = nullptr;
            }
        }
    }

    // Clears just the slots that hold a kept view, one at a time, so that other bindings stay
    // untouched. The list keeps its references for the later bind back.
    template <class Set>
    void unbind(Set set) const {
        ID3D11ShaderResourceView* const none = nullptr;
        for (UINT slot = 0; slot < resource_slot_count; ++slot) {
            if (views[slot] != nullptr) {
                set(slot, &none);
            }
        }
    }

    // Binds before releasing, since the context then holds its own reference to the view. The slot
    // is emptied so that no reference is released twice.
    template <class Set>
    void bind_back_and_release(Set set) {
        for (UINT slot = 0; slot < resource_slot_count; ++slot) {
            if (views[slot] != nullptr) {
                set(slot, &views[slot]);
                views[slot]->Release();
                views[slot] = nullptr;
            }
        }
    }
};

}  // namespace

// Sets no render target for the fog draw, so the fog lands in whatever target the stage has bound.
// The cap, if wanted, follows as a second draw with most of the same state.
void FogRenderer::draw_world(const StageRecord& record, const CameraBlock& camera, const FogParams& params) {
    ID3D11DeviceContext* const context = record.context;
    if (!ready || context == nullptr || record.depth_view == nullptr || record.width == 0 || record.height == 0) {
        return;
    }
    // An undefined camera frame would fill the screen with NaNs: skip the
    // draw before anything on the context is touched.
    const auto frame = camera_frame(camera);
    if (!frame) {
        return;
    }

    // Must come before the first change to the context, and every path from here on has to reach
    // `restore` at the end; a failed map skips the drawing but still gets there.
    PipelineStateBlock saved;
    saved.capture(context);

    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Discard leaves the old contents undefined, so all the rows are written on each draw rather
    // than only the changed ones.
    if (SUCCEEDED(context->Map(constants.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) {
        const FogConstants rows = make_fog_constants(*frame, camera, record, params);
        std::memcpy(mapped.pData, &rows, sizeof rows);
        context->Unmap(constants.Get(), 0);

        const D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<FLOAT>(record.width), static_cast<FLOAT>(record.height),
                                      0.0f, 1.0f};
        context->RSSetViewports(1, &viewport);
        context->RSSetState(raster_state.Get());
        context->OMSetDepthStencilState(depth_state.Get(), 0);
        // Without an input layout no vertex data is fed in: the vertex shader has only system
        // values such as the vertex index to place the three corners.
        context->IASetInputLayout(nullptr);
        context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        context->VSSetShader(vertex_shader.Get(), nullptr, 0);
        ID3D11Buffer* const buffer = constants.Get();
        context->PSSetConstantBuffers(0, 1, &buffer);
        ID3D11ShaderResourceView* const depth_view = record.depth_view;
        // This binding is itself a view of the depth texture, so `cap_depth` has to take it off
        // again before it can write there.
        context->PSSetShaderResources(0, 1, &depth_view);
        context->PSSetShader(fog_shader_for(params.mist), nullptr, 0);
        context->OMSetBlendState(fog_blend.Get(), nullptr, all_samples);
        context->Draw(3, 0);

        if (record.target_view != nullptr) {
            cap_depth(context, record, saved.render_target.Get(), saved.depth_stencil.Get());
        }
    }

    saved.restore(context);
}

// Relies on the viewport, vertex shader, constants and the raster and depth states that
// `draw_world` has just set, and changes only the targets, pixel shader and blend state, besides
// the views it takes off and puts back.
void FogRenderer::cap_depth(ID3D11DeviceContext* context, const StageRecord& record,
                            ID3D11RenderTargetView* saved_target, ID3D11DepthStencilView* saved_depth) {
    // No view of the depth texture may stay bound for reading while it is the target.
    ID3D11Resource* texture = nullptr;
    record.depth_view->GetResource(&texture);
    ViewsOfTexture pixel_views;
    ViewsOfTexture vertex_views;
    // Both stages are searched over all their slots, because the game may have bound the same
    // texture elsewhere than in slot 0.
    context->PSGetShaderResources(0, resource_slot_count, pixel_views.views);
    context->VSGetShaderResources(0, resource_slot_count, vertex_views.views);
    pixel_views.keep_only(texture);
    vertex_views.keep_only(texture);
    if (texture != nullptr) {
        texture->Release();
    }
    pixel_views.unbind(
        [&](UINT slot, ID3D11ShaderResourceView* const* view) { context->PSSetShaderResources(slot, 1, view); });
    vertex_views.unbind(
        [&](UINT slot, ID3D11ShaderResourceView* const* view) { context->VSSetShaderResources(slot, 1, view); });

    ID3D11RenderTargetView* const target = record.target_view;
    context->OMSetRenderTargets(1, &target, nullptr);
    context->PSSetShader(depth_shader.Get(), nullptr, 0);
    context->OMSetBlendState(depth_blend.Get(), nullptr, all_samples);
    context->Draw(3, 0);

    // The depth texture has to stop being the target before its views return: Direct3D binds null
    // in place of a view whose resource is still bound for output.
    context->OMSetRenderTargets(1, &saved_target, saved_depth);
    vertex_views.bind_back_and_release(
        [&](UINT slot, ID3D11ShaderResourceView* const* view) { context->VSSetShaderResources(slot, 1, view); });
    pixel_views.bind_back_and_release(
        [&](UINT slot, ID3D11ShaderResourceView* const* view) { context->PSSetShaderResources(slot, 1, view); });
}

// The world fog's table over the DLL's one FogRenderer.
FogRenderer fog_renderer;

namespace {

bool fog_objects_ready() { return fog_renderer.ready; }

// A null swap chain or one that yields no device returns without a warning and leaves the renderer
// as it was. After a failed `create` the warning is given and `fog_objects_ready` answers false.
void setup_graphics(void* game_swap_chain, LogFunction warning) {
    if (game_swap_chain == nullptr) {
        return;
    }
    auto* const swap_chain = static_cast<IDXGISwapChain*>(game_swap_chain);
    ID3D11Device* device = nullptr;
    // `GetDevice` adds a reference to the device, which is held only while the objects are made.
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

// Does nothing until `setup_graphics` has succeeded, as `draw_world` checks `ready` first.
void draw_world_fog(const StageRecord& record, const CameraBlock& camera, const FogParams& params) {
    fog_renderer.draw_world(record, camera, params);
}

}  // namespace

// The entries are matched by position, so their order must follow that of `WorldFog`.
const WorldFog direct3d_world_fog{&fog_objects_ready, &setup_graphics, &release_fog_objects, &draw_world_fog};

}  // namespace mistveil

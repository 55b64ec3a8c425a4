// The world fog pass: one full-screen draw of the fog over the stage's target
// and, when the record offers a target view of the scene's depth, a second
// that caps the depth at the range.
#include <cstring>

#include "fog/fog_constants.h"
#include "fog/fog_renderer_win32.h"
#include "fog/pipeline_state_block_win32.h"

namespace mistveil {

namespace {

constexpr UINT resource_slot_count = D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT;
constexpr UINT all_samples = 0xffffffff;

// The shader resource slots of one stage that hold a view of one texture. The
// list owns one reference to each kept view.
struct ViewsOfTexture {
    // The index is the slot number and null means nothing to do there, so unbind and
    // bind_back_and_release touch only the slots that keep_only left filled.
    ID3D11ShaderResourceView* views[resource_slot_count] = {};

    void keep_only(ID3D11Resource* texture) {
        for (ID3D11ShaderResourceView*& view : views) {
            if (view == nullptr) {
                continue;
            }
            ID3D11Resource* resource = nullptr;
            // GetResource adds a reference. Only the pointer's identity is needed, so it is given
            // back straight after the comparison.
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

    template <class Set>
    void unbind(Set set) const {
        // Unbinding leaves the list's own references alone, so the views live on until they are
        // bound again.
        ID3D11ShaderResourceView* const none = nullptr;
        for (UINT slot = 0; slot < resource_slot_count; ++slot) {
            if (views[slot] != nullptr) {
                set(slot, &none);
            }
        }
    }

    template <class Set>
    void bind_back_and_release(Set set) {
        for (UINT slot = 0; slot < resource_slot_count; ++slot) {
            if (views[slot] != nullptr) {
                set(slot, &views[slot]);
                // Released only after the bind: the context holds its own reference by then.
                // Clearing the slot makes a second call do nothing.
                views[slot]->Release();
                views[slot] = nullptr;
            }
        }
    }
};

}  // namespace

void FogRenderer::draw_world(const StageRecord& record, const CameraBlock& camera, const FogParams& params) {
    ID3D11DeviceContext* const context = record.context;
    // target_view is not required here, because only the second draw needs it.
    if (!ready || context == nullptr || record.depth_view == nullptr || record.width == 0 || record.height == 0) {
        return;
    }
    // An undefined camera frame would fill the screen with NaNs: skip the
    // draw before anything on the context is touched.
    const auto frame = camera_frame(camera);
    if (!frame) {
        return;
    }

    PipelineStateBlock saved;
    // Must come before the first change to the context. The matching restore also runs when Map
    // fails and nothing is drawn.
    saved.capture(context);

    D3D11_MAPPED_SUBRESOURCE mapped{};
    // WRITE_DISCARD gives fresh memory with undefined contents, so the whole block is written on
    // each draw. Draws already queued keep the old rows.
    if (SUCCEEDED(context->Map(constants.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) {
        const FogConstants rows = make_fog_constants(*frame, camera, record, params);
        std::memcpy(mapped.pData, &rows, sizeof rows);
        context->Unmap(constants.Get(), 0);

        const D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<FLOAT>(record.width), static_cast<FLOAT>(record.height),
                                      0.0f, 1.0f};
        context->RSSetViewports(1, &viewport);
        context->RSSetState(raster_state.Get());
        context->OMSetDepthStencilState(depth_state.Get(), 0);
        // No vertex buffer is read: the vertex shader makes its three corners from the vertex id,
        // as fullscreen_vertex does in the reference.
        context->IASetInputLayout(nullptr);
        context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        context->VSSetShader(vertex_shader.Get(), nullptr, 0);
        ID3D11Buffer* const buffer = constants.Get();
        context->PSSetConstantBuffers(0, 1, &buffer);
        ID3D11ShaderResourceView* const depth_view = record.depth_view;
        context->PSSetShaderResources(0, 1, &depth_view);
        context->PSSetShader(fog_shader.Get(), nullptr, 0);
        // No render target is set for this draw, so the fog blends onto whatever target the stage
        // had bound.
        context->OMSetBlendState(fog_blend.Get(), nullptr, all_samples);
        context->Draw(3, 0);

        if (record.target_view != nullptr) {
            // Passes on the captured views so that cap_depth can put the stage's target and depth
            // back after its own draw.
            cap_depth(context, record, saved.render_target.Get(), saved.depth_stencil.Get());
        }
    }

    saved.restore(context);
}

void FogRenderer::cap_depth(ID3D11DeviceContext* context, const StageRecord& record,
                            ID3D11RenderTargetView* saved_target, ID3D11DepthStencilView* saved_depth) {
    // No view of the depth texture may stay bound for reading while it is the target.
    ID3D11Resource* texture = nullptr;
    // This reference is held until both lists have been compared with the pointer.
    record.depth_view->GetResource(&texture);
    ViewsOfTexture pixel_views;
    ViewsOfTexture vertex_views;
    // The getters add a reference to each view they return; the lists own these from here on. Slot
    // 0 of the pixel stage holds record.depth_view from the fog draw, so it is among the views
    // taken off.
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
    // The triangle, viewport, constants and raster state are still those of the fog draw. The
    // depth texture is not needed as input, since the limit follows from the constants alone.
    context->Draw(3, 0);

    // The target goes back before the views. While the depth texture is still bound for output,
    // Direct3D 11 would bind null in place of a view that reads it.
    context->OMSetRenderTargets(1, &saved_target, saved_depth);
    vertex_views.bind_back_and_release(
        [&](UINT slot, ID3D11ShaderResourceView* const* view) { context->VSSetShaderResources(slot, 1, view); });
    pixel_views.bind_back_and_release(
        [&](UINT slot, ID3D11ShaderResourceView* const* view) { context->PSSetShaderResources(slot, 1, view); });
}

}  // namespace mistveil

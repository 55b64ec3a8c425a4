// A game's pipeline state, bound on a real context before the world pass runs:
// every piece that the pass saves, plus views of the scene's depth texture in
// slots of both stages that the pass must unbind and give back.
#pragma once

#include "d3d_fixture.h"

namespace mistveil::testing {

// Creates the Direct3D objects of a complete draw state in the constructor and puts them on a
// context in two steps. bind_saved_pieces sets the pipeline bindings, and
// bind_depth_views_elsewhere adds texture views in higher pixel slots and in vertex slots. The two
// touch different slots, so they can run in either order, and a test can leave out the second.
// Many values differ from the context's defaults, so resetting the state instead of restoring it
// shows up when two ContextState snapshots are compared. The members are public so that a test can
// fill in the shaders and input layout before binding.
class BoundScene {
public:
    // Shared by the colour target and the depth-stencil texture, because Direct3D 11 wants views
    // that are bound together to match in size. The first viewport and first scissor rectangle
    // repeat it as a literal 64.
    static constexpr UINT size = 64;

    // The fixture's SetUp must have run, and `device` must lead to the same Direct3D device as
    // `test`, since views made here on `device` refer to textures made by `test`. Checks are
    // EXPECT rather than ASSERT because a constructor cannot contain gtest's fatal assertions.
    explicit BoundScene(D3DTest& test, ID3D11Device* device) {
        colour = test.texture(size, size, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
        colour_view = test.target_view(colour.Get());
        second_colour = test.texture(size, size, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
        second_colour_view = test.target_view(second_colour.Get());
        depth_stencil = test.texture(size, size, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
        device->CreateDepthStencilView(depth_stencil.Get(), nullptr, depth_stencil_view.GetAddressOf());
        // Both bind flags are needed: the texture is read through two shader views and also gets a
        // render target view. R32_FLOAT has 4-byte texels, which is what the fixture's upload and
        // read_back require.
        scene_depth =
            test.texture(size, size, DXGI_FORMAT_R32_FLOAT, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
        depth_view = test.resource_view(scene_depth.Get());
        // A second view object on the same texture. Code that looks for the depth texture by
        // comparing view pointers with depth_view would miss this one; it has to compare the
        // resource behind the view.
        second_depth_view = test.resource_view(scene_depth.Get());
        depth_target_view = test.target_view(scene_depth.Get());
        other = test.texture(size, size, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
        other_view = test.resource_view(other.Get());
        second_other_view = test.resource_view(other.Get());

        vertex_buffers[0] = test.buffer(256, D3D11_BIND_VERTEX_BUFFER);
        vertex_buffers[1] = test.buffer(256, D3D11_BIND_VERTEX_BUFFER);
        index_buffer = test.buffer(256, D3D11_BIND_INDEX_BUFFER);
        vertex_constants = test.buffer(64, D3D11_BIND_CONSTANT_BUFFER);
        pixel_constants = test.buffer(64, D3D11_BIND_CONSTANT_BUFFER);

        // The address modes and comparison function have no valid zero value, so the zeroed
        // description must be filled in even for a point sampler that never compares.
        D3D11_SAMPLER_DESC sampler_desc{};
        sampler_desc.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
        sampler_desc.AddressU = sampler_desc.AddressV = sampler_desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
        sampler_desc.ComparisonFunc = D3D11_COMPARISON_NEVER;
        sampler_desc.MaxLOD = D3D11_FLOAT32_MAX;
        EXPECT_TRUE(SUCCEEDED(device->CreateSamplerState(&sampler_desc, sampler.GetAddressOf())));

        D3D11_BLEND_DESC blend_desc{};
        blend_desc.RenderTarget[0].BlendEnable = TRUE;
        // The source is scaled by the blend factor, so the four numbers passed to OMSetBlendState
        // affect drawing.
        blend_desc.RenderTarget[0].SrcBlend = D3D11_BLEND_BLEND_FACTOR;
        blend_desc.RenderTarget[0].DestBlend = D3D11_BLEND_ZERO;
        blend_desc.RenderTarget[0].BlendOp = D3D11_BLEND_OP_ADD;
        blend_desc.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_ONE;
        blend_desc.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_ZERO;
        blend_desc.RenderTarget[0].BlendOpAlpha = D3D11_BLEND_OP_ADD;
        blend_desc.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
        EXPECT_TRUE(SUCCEEDED(device->CreateBlendState(&blend_desc, blend.GetAddressOf())));

        D3D11_DEPTH_STENCIL_DESC depth_desc{};
        depth_desc.DepthEnable = TRUE;
        depth_desc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
        depth_desc.DepthFunc = D3D11_COMPARISON_LESS;
        depth_desc.StencilEnable = TRUE;
        depth_desc.StencilReadMask = depth_desc.StencilWriteMask = 0xFF;
        // Replacing on a pass writes the stencil reference, so the value 7 bound below has an
        // effect too.
        depth_desc.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_REPLACE,
                                D3D11_COMPARISON_ALWAYS};
        depth_desc.BackFace = depth_desc.FrontFace;
        EXPECT_TRUE(SUCCEEDED(device->CreateDepthStencilState(&depth_desc, depth_state.GetAddressOf())));

        D3D11_RASTERIZER_DESC raster_desc{};
        raster_desc.FillMode = D3D11_FILL_SOLID;
        raster_desc.CullMode = D3D11_CULL_BACK;
        raster_desc.DepthClipEnable = TRUE;
        // Without this flag the scissor rectangles would be bound but ignored when drawing.
        raster_desc.ScissorEnable = TRUE;
        EXPECT_TRUE(SUCCEEDED(device->CreateRasterizerState(&raster_desc, raster.GetAddressOf())));
    }

    // What the pass saves: slot 0 of each binding, three pixel resources, ...
    void bind_saved_pieces(ID3D11DeviceContext* context) {
        ID3D11RenderTargetView* target = colour_view.Get();
        context->OMSetRenderTargets(1, &target, depth_stencil_view.Get());
        // The input layout and both shaders are not created by the constructor. Unless the test
        // has assigned them, null is bound here.
        context->IASetInputLayout(input_layout.Get());
        ID3D11Buffer* vb[2] = {vertex_buffers[0].Get(), vertex_buffers[1].Get()};
        // Slots 0 and 1 get different strides and offsets, so swapping the two slots on restore is
        // noticed.
        const UINT strides[2] = {12, 20};
        const UINT offsets[2] = {4, 8};
        context->IASetVertexBuffers(0, 2, vb, strides, offsets);
        context->IASetIndexBuffer(index_buffer.Get(), DXGI_FORMAT_R16_UINT, 6);
        context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP);
        context->VSSetShader(vertex_shader.Get(), nullptr, 0);
        context->PSSetShader(pixel_shader.Get(), nullptr, 0);
        ID3D11Buffer* cb = vertex_constants.Get();
        context->VSSetConstantBuffers(0, 1, &cb);
        // Reusing the variable is fine: the context read the pointer during the previous call and
        // does not keep the address of `cb`.
        cb = pixel_constants.Get();
        context->PSSetConstantBuffers(0, 1, &cb);
        // Covers three cases in slots 0 to 2: an unrelated texture, the scene's depth, and an
        // empty slot that must come back empty.
        ID3D11ShaderResourceView* resources[3] = {other_view.Get(), depth_view.Get(), nullptr};
        context->PSSetShaderResources(0, 3, resources);
        ID3D11SamplerState* s = sampler.Get();
        context->PSSetSamplers(0, 1, &s);
        const float factor[4] = {0.1f, 0.2f, 0.3f, 0.4f};
        context->OMSetBlendState(blend.Get(), factor, 0x0F0F);
        context->OMSetDepthStencilState(depth_state.Get(), 7);
        context->RSSetState(raster.Get());
        // Three viewports but two scissor rectangles, so the two counts cannot be mixed up
        // unnoticed. Fractional origins and depth ranges narrower than 0 to 1 catch rounding, or
        // restoring only the first entry.
        const D3D11_VIEWPORT viewports[3] = {
            {0, 0, 64, 64, 0, 1}, {8, 4, 16, 12, 0.25f, 0.75f}, {1.5f, 2.5f, 30, 20, 0.1f, 0.9f}};
        context->RSSetViewports(3, viewports);
        const D3D11_RECT scissors[2] = {{0, 0, 64, 64}, {3, 5, 40, 30}};
        context->RSSetScissorRects(2, scissors);
    }

    // Slots the pass does not save but may have to unbind and give back.
    void bind_depth_views_elsewhere(ID3D11DeviceContext* context) {
        // Pixel slots 5 and 127 see the scene's depth through different view objects, and slot 127
        // is the last of the 128. Slot 40 holds an unrelated texture.
        ID3D11ShaderResourceView* view = second_depth_view.Get();
        context->PSSetShaderResources(5, 1, &view);
        view = second_other_view.Get();
        context->PSSetShaderResources(40, 1, &view);
        view = depth_view.Get();
        context->PSSetShaderResources(127, 1, &view);
        // The vertex stage follows the same pattern: depth in slots 3 and 90, an unrelated texture
        // in slot 7 between them.
        view = depth_view.Get();
        context->VSSetShaderResources(3, 1, &view);
        view = second_other_view.Get();
        context->VSSetShaderResources(7, 1, &view);
        view = second_depth_view.Get();
        context->VSSetShaderResources(90, 1, &view);
    }

    ComPtr<ID3D11Texture2D> colour, second_colour, depth_stencil, scene_depth, other;
    ComPtr<ID3D11RenderTargetView> colour_view, second_colour_view, depth_target_view;
    ComPtr<ID3D11DepthStencilView> depth_stencil_view;
    ComPtr<ID3D11ShaderResourceView> depth_view, second_depth_view, other_view, second_other_view;
    ComPtr<ID3D11InputLayout> input_layout;
    ComPtr<ID3D11Buffer> vertex_buffers[2], index_buffer, vertex_constants, pixel_constants;
    ComPtr<ID3D11VertexShader> vertex_shader;
    ComPtr<ID3D11PixelShader> pixel_shader;
    ComPtr<ID3D11SamplerState> sampler;
    ComPtr<ID3D11BlendState> blend;
    ComPtr<ID3D11DepthStencilState> depth_state;
    ComPtr<ID3D11RasterizerState> raster;
};

}  // namespace mistveil::testing

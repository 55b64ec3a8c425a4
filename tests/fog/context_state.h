// Everything of a device context's state that the world pass could disturb,
// read back through the context's Get methods, for before/after comparisons.
#pragma once

#include <d3d11.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include <cstring>

namespace mistveil::testing {

// Takes a snapshot of a context's bindings in its constructor and compares two snapshots in
// expect_same_as. A test builds one before the work under test and one after it, then calls
// expect_same_as on the later one. Objects are compared by pointer, not by content. Each snapshot
// holds references to what it found, so an object released in between cannot be replaced by a new
// one at the same address and pass as equal. Taking a snapshot leaves the bindings unchanged.
struct ContextState {
    // These are Direct3D 11's own limits: 128 resource slots per stage, 8 render targets, and 16
    // viewports or scissor rectangles. The resource slots and targets are therefore covered in
    // full.
    static constexpr UINT slots = D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT;
    static constexpr UINT targets = D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT;
    static constexpr UINT rects = D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE;

    template <class T>
    using Ref = Microsoft::WRL::ComPtr<T>;

    Ref<ID3D11RenderTargetView> render_targets[targets];
    Ref<ID3D11DepthStencilView> depth_stencil;
    Ref<ID3D11InputLayout> input_layout;
    // Only the first four vertex buffer slots are read, and below only the first two constant
    // buffer and sampler slots. A change in a higher slot goes unreported, so widen these arrays
    // if the pass starts to use more.
    Ref<ID3D11Buffer> vertex_buffers[4];
    UINT strides[4] = {}, offsets[4] = {};
    Ref<ID3D11Buffer> index_buffer;
    DXGI_FORMAT index_format = DXGI_FORMAT_UNKNOWN;
    UINT index_offset = 0;
    D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    Ref<ID3D11VertexShader> vertex_shader;
    Ref<ID3D11PixelShader> pixel_shader;
    Ref<ID3D11Buffer> vertex_constants[2], pixel_constants[2];
    Ref<ID3D11ShaderResourceView> pixel_resources[slots], vertex_resources[slots];
    Ref<ID3D11SamplerState> pixel_samplers[2];
    Ref<ID3D11BlendState> blend;
    float blend_factor[4] = {};
    UINT sample_mask = 0;
    Ref<ID3D11DepthStencilState> depth_state;
    UINT stencil_ref = 0;
    Ref<ID3D11RasterizerState> raster;
    // Both counts go in as the capacity of the arrays and come back as the number bound. With
    // BoundScene's state, 16 becomes 3 for viewports and 2 for scissors. Starting from 0 would
    // leave no room for any.
    UINT viewport_count = rects, scissor_count = rects;
    D3D11_VIEWPORT viewports[rects] = {};
    D3D11_RECT scissors[rects] = {};

    explicit ContextState(ID3D11DeviceContext* context) {
        // The Get methods write raw pointers that each carry a reference for the caller. They are
        // collected in plain arrays first, and attach then moves that ownership into the smart
        // pointers.
        ID3D11RenderTargetView* rt[targets] = {};
        context->OMGetRenderTargets(targets, rt, depth_stencil.GetAddressOf());
        attach(render_targets, rt);
        context->IAGetInputLayout(input_layout.GetAddressOf());
        ID3D11Buffer* vb[4] = {};
        context->IAGetVertexBuffers(0, 4, vb, strides, offsets);
        attach(vertex_buffers, vb);
        context->IAGetIndexBuffer(index_buffer.GetAddressOf(), &index_format, &index_offset);
        context->IAGetPrimitiveTopology(&topology);
        context->VSGetShader(vertex_shader.GetAddressOf(), nullptr, nullptr);
        context->PSGetShader(pixel_shader.GetAddressOf(), nullptr, nullptr);
        ID3D11Buffer* cb[2] = {};
        context->VSGetConstantBuffers(0, 2, cb);
        attach(vertex_constants, cb);
        // The array can be used again because attach has emptied it; the references from the
        // vertex stage already belong to vertex_constants.
        context->PSGetConstantBuffers(0, 2, cb);
        attach(pixel_constants, cb);
        ID3D11ShaderResourceView* srv[slots] = {};
        context->PSGetShaderResources(0, slots, srv);
        attach(pixel_resources, srv);
        context->VSGetShaderResources(0, slots, srv);
        attach(vertex_resources, srv);
        ID3D11SamplerState* samplers[2] = {};
        context->PSGetSamplers(0, 2, samplers);
        attach(pixel_samplers, samplers);
        context->OMGetBlendState(blend.GetAddressOf(), blend_factor, &sample_mask);
        context->OMGetDepthStencilState(depth_state.GetAddressOf(), &stencil_ref);
        context->RSGetState(raster.GetAddressOf());
        context->RSGetViewports(&viewport_count, viewports);
        context->RSGetScissorRects(&scissor_count, scissors);
    }

    // Reports every field that differs from `before`.
    void expect_same_as(const ContextState& before) const {
        // EXPECT lets the comparison go on after a mismatch, so one run lists the disturbed
        // bindings together, with their slot numbers.
        for (UINT i = 0; i < targets; ++i) {
            EXPECT_EQ(render_targets[i].Get(), before.render_targets[i].Get()) << "render target " << i;
        }
        EXPECT_EQ(depth_stencil.Get(), before.depth_stencil.Get()) << "depth-stencil view";
        EXPECT_EQ(input_layout.Get(), before.input_layout.Get()) << "input layout";
        for (UINT i = 0; i < 4; ++i) {
            EXPECT_EQ(vertex_buffers[i].Get(), before.vertex_buffers[i].Get()) << "vertex buffer " << i;
            // A stride or offset means nothing for an empty slot. If only one of the snapshots has
            // a buffer here, the pointer check above has already failed.
            if (vertex_buffers[i]) {
                EXPECT_EQ(strides[i], before.strides[i]) << "stride " << i;
                EXPECT_EQ(offsets[i], before.offsets[i]) << "offset " << i;
            }
        }
        EXPECT_EQ(index_buffer.Get(), before.index_buffer.Get()) << "index buffer";
        EXPECT_EQ(index_format, before.index_format) << "index format";
        EXPECT_EQ(index_offset, before.index_offset) << "index offset";
        EXPECT_EQ(topology, before.topology) << "topology";
        EXPECT_EQ(vertex_shader.Get(), before.vertex_shader.Get()) << "vertex shader";
        EXPECT_EQ(pixel_shader.Get(), before.pixel_shader.Get()) << "pixel shader";
        for (UINT i = 0; i < 2; ++i) {
            EXPECT_EQ(vertex_constants[i].Get(), before.vertex_constants[i].Get()) << "vertex constants " << i;
            EXPECT_EQ(pixel_constants[i].Get(), before.pixel_constants[i].Get()) << "pixel constants " << i;
            EXPECT_EQ(pixel_samplers[i].Get(), before.pixel_samplers[i].Get()) << "sampler " << i;
        }
        for (UINT i = 0; i < slots; ++i) {
            EXPECT_EQ(pixel_resources[i].Get(), before.pixel_resources[i].Get()) << "pixel resource " << i;
            EXPECT_EQ(vertex_resources[i].Get(), before.vertex_resources[i].Get()) << "vertex resource " << i;
        }
        EXPECT_EQ(blend.Get(), before.blend.Get()) << "blend state";
        // A bytewise comparison asks for exactly the floats that were bound, with no tolerance.
        EXPECT_EQ(0, std::memcmp(blend_factor, before.blend_factor, sizeof blend_factor)) << "blend factor";
        EXPECT_EQ(sample_mask, before.sample_mask) << "sample mask";
        EXPECT_EQ(depth_state.Get(), before.depth_state.Get()) << "depth-stencil state";
        EXPECT_EQ(stencil_ref, before.stencil_ref) << "stencil reference";
        EXPECT_EQ(raster.Get(), before.raster.Get()) << "rasterizer state";
        // Fatal, because the next line compares `viewport_count` entries and that only makes sense
        // if the counts agree. A mismatch ends this function, so the scissors are then not
        // compared.
        ASSERT_EQ(viewport_count, before.viewport_count) << "viewport count";
        // Only the entries in use count: three viewports of six floats each make 72 bytes, and the
        // rest of the array is left out.
        EXPECT_EQ(0, std::memcmp(viewports, before.viewports, viewport_count * sizeof viewports[0])) << "viewports";
        ASSERT_EQ(scissor_count, before.scissor_count) << "scissor count";
        EXPECT_EQ(0, std::memcmp(scissors, before.scissors, scissor_count * sizeof scissors[0])) << "scissors";
    }

private:
    // T and N are deduced from both arrays, so passing arrays of different lengths does not
    // compile.
    template <class T, UINT N>
    static void attach(Ref<T> (&refs)[N], T* (&raw)[N]) {
        for (UINT i = 0; i < N; ++i) {
            *refs[i].ReleaseAndGetAddressOf() = raw[i];  // MinGW's Attach adds a reference
            // The reference now belongs to refs[i]. Clearing the raw pointer leaves one owner and
            // makes the array ready for the next Get call.
            raw[i] = nullptr;
        }
    }
};

}  // namespace mistveil::testing

/*
 * Saves a context's bindings and later binds them again, so that drawing done in between leaves
 * that state as it was. The Get calls in capture each hand over a reference, which the block's
 * ComPtrs own until restore; an empty slot is held as null and bound as null again. Restore lends
 * the pointers to the matching Set calls and then empties the block, so each restore needs its own
 * capture first.
 */
#include "fog/pipeline_state_block_win32.h"

namespace mistveil {

namespace {

// Fills `refs` from a Get call that writes raw pointers, each owning one
// reference. (MinGW's ComPtr::Attach adds a reference, so it is not used.)
template <class T, UINT N, class Get>
void get_refs(Microsoft::WRL::ComPtr<T> (&refs)[N], Get get) {
    T* raw[N] = {};
    get(raw);
    // Releases what the slot held before and stores the new pointer without another AddRef, so the
    // reference from the Get call is the one released later.
    for (UINT i = 0; i < N; ++i) {
        *refs[i].ReleaseAndGetAddressOf() = raw[i];
    }
}

// The pointers are borrowed without AddRef and stay good only while refs holds them.
template <class T, UINT N>
void raw_pointers(Microsoft::WRL::ComPtr<T> (&refs)[N], T* (&raw)[N]) {
    for (UINT i = 0; i < N; ++i) {
        raw[i] = refs[i].Get();
    }
}

}  // namespace

void PipelineStateBlock::capture(ID3D11DeviceContext* context) {
    context->OMGetRenderTargets(1, render_target.ReleaseAndGetAddressOf(), depth_stencil.ReleaseAndGetAddressOf());
    context->IAGetInputLayout(input_layout.ReleaseAndGetAddressOf());
    get_refs(vertex_buffers, [&](ID3D11Buffer** raw) {
        context->IAGetVertexBuffers(0, vertex_buffer_count, raw, vertex_strides, vertex_offsets);
    });
    context->IAGetIndexBuffer(index_buffer.ReleaseAndGetAddressOf(), &index_format, &index_offset);
    context->IAGetPrimitiveTopology(&topology);
    context->VSGetShader(vertex_shader.ReleaseAndGetAddressOf(), nullptr, nullptr);
    context->PSGetShader(pixel_shader.ReleaseAndGetAddressOf(), nullptr, nullptr);
    context->VSGetConstantBuffers(0, 1, vertex_constants.ReleaseAndGetAddressOf());
    context->PSGetConstantBuffers(0, 1, pixel_constants.ReleaseAndGetAddressOf());
    get_refs(pixel_resources,
             [&](ID3D11ShaderResourceView** raw) { context->PSGetShaderResources(0, pixel_resource_count, raw); });
    context->PSGetSamplers(0, 1, pixel_sampler.ReleaseAndGetAddressOf());
    context->OMGetBlendState(blend_state.ReleaseAndGetAddressOf(), blend_factor, &sample_mask);
    context->OMGetDepthStencilState(depth_stencil_state.ReleaseAndGetAddressOf(), &stencil_ref);
    context->RSGetState(rasterizer_state.ReleaseAndGetAddressOf());
    // The count goes in as the array's room and comes back as the number bound, so it is set again
    // for each capture. Left at 1 by an earlier capture, it would fetch just one of two viewports.
    viewport_count = viewport_capacity;
    context->RSGetViewports(&viewport_count, viewports);
    scissor_count = viewport_capacity;
    context->RSGetScissorRects(&scissor_count, scissors);
}

void PipelineStateBlock::restore(ID3D11DeviceContext* context) {
    ID3D11RenderTargetView* target = render_target.Get();
    // Comes before the shader resources: Direct3D 11 binds null in place of a view whose resource
    // is still bound as an output, so the outputs are replaced first.
    context->OMSetRenderTargets(1, &target, depth_stencil.Get());
    context->IASetInputLayout(input_layout.Get());
    ID3D11Buffer* buffers[vertex_buffer_count];
    raw_pointers(vertex_buffers, buffers);
    context->IASetVertexBuffers(0, vertex_buffer_count, buffers, vertex_strides, vertex_offsets);
    context->IASetIndexBuffer(index_buffer.Get(), index_format, index_offset);
    context->IASetPrimitiveTopology(topology);
    context->VSSetShader(vertex_shader.Get(), nullptr, 0);
    context->PSSetShader(pixel_shader.Get(), nullptr, 0);
    ID3D11Buffer* constants = vertex_constants.Get();
    context->VSSetConstantBuffers(0, 1, &constants);
    constants = pixel_constants.Get();
    context->PSSetConstantBuffers(0, 1, &constants);
    ID3D11ShaderResourceView* resources[pixel_resource_count];
    raw_pointers(pixel_resources, resources);
    context->PSSetShaderResources(0, pixel_resource_count, resources);
    ID3D11SamplerState* sampler = pixel_sampler.Get();
    context->PSSetSamplers(0, 1, &sampler);
    context->OMSetBlendState(blend_state.Get(), blend_factor, sample_mask);
    context->OMSetDepthStencilState(depth_stencil_state.Get(), stencil_ref);
    context->RSSetState(rasterizer_state.Get());
    // Viewports past the count are disabled, so a captured count of 1 leaves exactly one bound.
    context->RSSetViewports(viewport_count, viewports);
    context->RSSetScissorRects(scissor_count, scissors);

    // Every reference goes, in field order, and the block is empty again.
    *this = PipelineStateBlock{};
}

}  // namespace mistveil

// The part of a device context's pipeline state that the world pass changes,
// saved before the pass and put back after it.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

namespace mistveil {

class PipelineStateBlock {
public:
    static constexpr UINT viewport_capacity = D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE;
    static constexpr UINT vertex_buffer_count = 2;
    static constexpr UINT pixel_resource_count = 3;

    void capture(ID3D11DeviceContext* context);
    // Binds the saved state again, then drops every reference and empties the block.
    void restore(ID3D11DeviceContext* context);

    template <class T>
    using Ref = Microsoft::WRL::ComPtr<T>;

    Ref<ID3D11RenderTargetView> render_target;
    Ref<ID3D11DepthStencilView> depth_stencil;
    Ref<ID3D11InputLayout> input_layout;
    Ref<ID3D11Buffer> vertex_buffers[vertex_buffer_count];
    UINT vertex_strides[vertex_buffer_count] = {};
    UINT vertex_offsets[vertex_buffer_count] = {};
    Ref<ID3D11Buffer> index_buffer;
    DXGI_FORMAT index_format = DXGI_FORMAT_UNKNOWN;
    UINT index_offset = 0;
    D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    Ref<ID3D11VertexShader> vertex_shader;
    Ref<ID3D11PixelShader> pixel_shader;
    Ref<ID3D11Buffer> vertex_constants;
    Ref<ID3D11Buffer> pixel_constants;
    Ref<ID3D11ShaderResourceView> pixel_resources[pixel_resource_count];
    Ref<ID3D11SamplerState> pixel_sampler;
    Ref<ID3D11BlendState> blend_state;
    FLOAT blend_factor[4] = {};
    UINT sample_mask = 0;
    Ref<ID3D11DepthStencilState> depth_stencil_state;
    UINT stencil_ref = 0;
    Ref<ID3D11RasterizerState> rasterizer_state;
    UINT viewport_count = viewport_capacity;
    D3D11_VIEWPORT viewports[viewport_capacity] = {};
    UINT scissor_count = viewport_capacity;
    D3D11_RECT scissors[viewport_capacity] = {};
};

}  // namespace mistveil

#include "fog/fog_renderer_win32.h"

#include "fog_shaders/depth_limit_ps.h"
#include "fog_shaders/fog_ps.h"
#include "fog_shaders/fullscreen_vs.h"

namespace mistveil {

namespace {

D3D11_BLEND_DESC blend_description(D3D11_BLEND source, D3D11_BLEND destination, D3D11_BLEND_OP operation,
                                   D3D11_BLEND source_alpha, D3D11_BLEND_OP alpha_operation, UINT8 write_mask) {
    D3D11_BLEND_DESC desc{};  // targets 1 to 7 stay zero
    desc.AlphaToCoverageEnable = FALSE;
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

bool FogRenderer::create(ID3D11Device* device) {
    release();
    if (device == nullptr || !make_objects(device)) {
        release();
        return false;
    }
    ready = true;
    return true;
}

bool FogRenderer::make_objects(ID3D11Device* device) {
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
    buffer.ByteWidth = sizeof(float) * 4 * 7;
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
    if (FAILED(device->CreateBlendState(&fog, fog_blend.ReleaseAndGetAddressOf()))) {
        return false;
    }
    // The smaller of the limit and the stored depth, in the red channel only.
    const D3D11_BLEND_DESC depth = blend_description(D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_MIN,
                                                     D3D11_BLEND_ONE, D3D11_BLEND_OP_MIN, D3D11_COLOR_WRITE_ENABLE_RED);
    if (FAILED(device->CreateBlendState(&depth, depth_blend.ReleaseAndGetAddressOf()))) {
        return false;
    }

    D3D11_DEPTH_STENCIL_DESC depth_stencil{};
    depth_stencil.DepthEnable = FALSE;
    depth_stencil.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    depth_stencil.DepthFunc = D3D11_COMPARISON_ALWAYS;
    depth_stencil.StencilEnable = FALSE;
    depth_stencil.StencilReadMask = D3D11_DEFAULT_STENCIL_READ_MASK;
    depth_stencil.StencilWriteMask = D3D11_DEFAULT_STENCIL_WRITE_MASK;
    const D3D11_DEPTH_STENCILOP_DESC keep{D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                          D3D11_COMPARISON_ALWAYS};
    depth_stencil.FrontFace = keep;
    depth_stencil.BackFace = keep;
    if (FAILED(device->CreateDepthStencilState(&depth_stencil, depth_state.ReleaseAndGetAddressOf()))) {
        return false;
    }

    D3D11_RASTERIZER_DESC raster{};
    raster.FillMode = D3D11_FILL_SOLID;
    raster.CullMode = D3D11_CULL_NONE;
    raster.FrontCounterClockwise = FALSE;
    raster.DepthBias = 0;
    raster.DepthBiasClamp = 0.0f;
    raster.SlopeScaledDepthBias = 0.0f;
    raster.DepthClipEnable = TRUE;
    raster.ScissorEnable = FALSE;
    raster.MultisampleEnable = FALSE;
    raster.AntialiasedLineEnable = FALSE;
    return SUCCEEDED(device->CreateRasterizerState(&raster, raster_state.ReleaseAndGetAddressOf()));
}

void FogRenderer::release() {
    vertex_shader.Reset();
    fog_shader.Reset();
    depth_shader.Reset();
    constants.Reset();
    fog_blend.Reset();
    depth_blend.Reset();
    depth_state.Reset();
    raster_state.Reset();
    ready = false;
}

}  // namespace mistveil

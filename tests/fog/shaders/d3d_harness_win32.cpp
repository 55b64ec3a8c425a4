/*
 * Draws compiled shaders on a Direct3D 11 device and copies the results into CPU memory. The
 * constructor makes the device and the state that later calls share, and leaves a message in the
 * error string if a step fails, so that string has to be checked before anything is drawn. Each
 * pixel-shader call then makes its own target, passes through draw() and comes back by way of a
 * staging copy. Vertex positions take a separate path through stream output. All calls use the one
 * immediate context, and a resource that can't be made gives an empty vector.
 */
#include "d3d_harness.h"

#include <cstring>

#include "fog_shaders/depth_limit_ps.h"
#include "fog_shaders/fog_ps.h"
#include "fog_shaders/fullscreen_vs.h"
#include "tests/support/d3d_resources.h"

namespace mistveil::fog_test {
namespace {

using mistveil::testing::texture_desc;

// Eight zero-padded digits after "0x" make ten characters and a terminator, which fits the 16-byte
// buffer; E_FAIL reads 0x80004005.
std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

}  // namespace

// Stops at the first failure, so members created after that point stay null while error_ says
// which call failed and with what code.
Harness::Harness() {
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
    HRESULT hr = E_FAIL;
    // Tries the hardware driver first and then WARP, the software rasterizer, so a machine without
    // a usable GPU can still run the draws. If both fail, hr holds the WARP result.
    for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
        hr = D3D11CreateDevice(nullptr, type, nullptr, 0, levels, 3, D3D11_SDK_VERSION, &device_, nullptr, &context_);
        if (SUCCEEDED(hr)) break;
    }
    if (FAILED(hr)) {
        error_ = "D3D11CreateDevice failed: " + hex(hr);
        return;
    }
    if (FAILED(hr = device_->CreateVertexShader(fullscreen_vs_bytecode, sizeof fullscreen_vs_bytecode, nullptr,
                                                &vertex_shader_))) {
        error_ = "CreateVertexShader failed: " + hex(hr);
        return;
    }
    // The || stops at the first failing call, so hr in the message belongs to the shader that
    // failed.
    if (FAILED(hr = device_->CreatePixelShader(fog_ps_bytecode, sizeof fog_ps_bytecode, nullptr, &fog_shader_)) ||
        FAILED(hr = device_->CreatePixelShader(depth_limit_ps_bytecode, sizeof depth_limit_ps_bytecode, nullptr,
                                               &depth_shader_))) {
        error_ = "CreatePixelShader failed: " + hex(hr);
        return;
    }
    D3D11_BUFFER_DESC buffer{};
    // Direct3D 11 takes constant buffers only in multiples of 16 bytes, so ShaderConstants has to
    // keep such a size when fields are added; otherwise creation fails here.
    buffer.ByteWidth = sizeof(ShaderConstants);
    // Dynamic usage with CPU write access is what lets draw() map the buffer with discard before
    // each draw.
    buffer.Usage = D3D11_USAGE_DYNAMIC;
    buffer.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    buffer.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    if (FAILED(hr = device_->CreateBuffer(&buffer, nullptr, &constants_))) {
        error_ = "CreateBuffer failed: " + hex(hr);
        return;
    }
    D3D11_RASTERIZER_DESC raster{};
    raster.FillMode = D3D11_FILL_SOLID;
    raster.CullMode = D3D11_CULL_NONE;  // the triangle winds counter-clockwise on screen
    // The descriptor starts zeroed, which would turn depth clipping off, so it is switched on
    // explicitly.
    raster.DepthClipEnable = TRUE;
    if (FAILED(hr = device_->CreateRasterizerState(&raster, &raster_)))
        error_ = "CreateRasterizerState failed: " + hex(hr);
}

// Returns the texture and fills `view`, or returns null if either can't be made. Both callers ask
// for float formats, which store the negative sentinel unclamped.
ComPtr<ID3D11Texture2D> Harness::target(unsigned width, unsigned height, DXGI_FORMAT format,
                                        ComPtr<ID3D11RenderTargetView>& view) {
    const auto desc = texture_desc(width, height, format, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET);
    ComPtr<ID3D11Texture2D> texture;
    if (FAILED(device_->CreateTexture2D(&desc, nullptr, &texture)) ||
        FAILED(device_->CreateRenderTargetView(texture.Get(), nullptr, &view)))
        return nullptr;
    // A sentinel that no shader output here can take, to show pixels left undrawn.
    const float sentinel[4] = {-1234.0f, -1234.0f, -1234.0f, -1234.0f};
    context_->ClearRenderTargetView(view.Get(), sentinel);
    return texture;
}

// T must be exactly one texel of the resource's format, since the packed bytes are reinterpreted
// as they are. A failed read stays an empty vector.
template <typename T>
std::vector<T> Harness::read_back(ID3D11Resource* resource, unsigned width, unsigned height) {
    const std::vector<std::uint8_t> bytes = read_back_bytes(resource, unsigned(width * sizeof(T)), height);
    std::vector<T> pixels(bytes.size() / sizeof(T));
    if (!bytes.empty()) std::memcpy(pixels.data(), bytes.data(), bytes.size());
    return pixels;
}

// Render targets can't be mapped by the CPU, so the texture is copied to a staging twin and read
// from there. The result has no padding between rows, and is empty if any step fails.
std::vector<std::uint8_t> Harness::read_back_bytes(ID3D11Resource* resource, unsigned row_bytes, unsigned height) {
    std::vector<std::uint8_t> bytes;
    ComPtr<ID3D11Texture2D> source;
    if (FAILED(resource->QueryInterface(IID_PPV_ARGS(&source)))) return bytes;
    D3D11_TEXTURE2D_DESC desc{};
    source->GetDesc(&desc);
    // Only usage, binding and access change: CopyResource needs the same size and format on both
    // sides, and a staging resource may not have bind flags.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ComPtr<ID3D11Texture2D> staging;
    if (FAILED(device_->CreateTexture2D(&desc, nullptr, &staging))) return bytes;
    context_->CopyResource(staging.Get(), resource);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context_->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) return bytes;
    bytes.resize(std::size_t(row_bytes) * height);
    // The driver may pad rows, so RowPitch can exceed row_bytes and one big copy would shear the
    // image. With 160 RGBA float pixels a row is 2560 bytes: row 2 lands at byte 5120 but is read
    // from 2 * RowPitch.
    for (unsigned y = 0; y < height; ++y)
        std::memcpy(&bytes[std::size_t(y) * row_bytes], static_cast<const char*>(mapped.pData) + y * mapped.RowPitch,
                    row_bytes);
    context_->Unmap(staging.Get(), 0);
    return bytes;
}

ComPtr<ID3D11ShaderResourceView> Harness::depth_view(const fog_reference::DepthImage& depth) {
    const auto desc = texture_desc(depth.width, depth.height, DXGI_FORMAT_R32_FLOAT, D3D11_USAGE_IMMUTABLE,
                                   D3D11_BIND_SHADER_RESOURCE);
    // The texture is immutable, so its texels must be supplied at creation: width * height floats,
    // row by row, with a pitch of width * 4 bytes.
    const D3D11_SUBRESOURCE_DATA data{depth.texels.data(), UINT(depth.width * sizeof(float)), 0};
    ComPtr<ID3D11Texture2D> texture;
    ComPtr<ID3D11ShaderResourceView> view;
    if (FAILED(device_->CreateTexture2D(&desc, &data, &texture)) ||
        FAILED(device_->CreateShaderResourceView(texture.Get(), nullptr, &view)))
        return nullptr;
    // The view holds its own reference to the texture, which therefore outlives the local pointer.
    return view;
}

// Sets the pipeline state it relies on each time, because vertex_positions() uses the same context
// and leaves a point-list topology and no pixel shader behind.
void Harness::draw(ID3D11PixelShader* shader, const ShaderConstants& constants, ID3D11ShaderResourceView* depth,
                   ID3D11RenderTargetView* target, unsigned width, unsigned height, ID3D11BlendState* blend) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Discard hands back memory with undefined contents, so the whole struct is written. If
    // mapping fails nothing is drawn, and the target keeps its sentinel or its initial texels.
    if (FAILED(context_->Map(constants_.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return;
    std::memcpy(mapped.pData, &constants, sizeof constants);
    context_->Unmap(constants_.Get(), 0);

    const D3D11_VIEWPORT viewport{0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    context_->RSSetViewports(1, &viewport);
    context_->RSSetState(raster_.Get());
    context_->OMSetRenderTargets(1, &target, nullptr);
    // A null blend state means the default, with blending off, so the shader's output replaces the
    // target's texels.
    context_->OMSetBlendState(blend, nullptr, 0xffffffff);
    context_->OMSetDepthStencilState(nullptr, 0);
    // No vertex buffer or layout is bound; the vertex shader works from the vertex id alone, and
    // three ids make the one triangle.
    context_->IASetInputLayout(nullptr);
    context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context_->VSSetShader(vertex_shader_.Get(), nullptr, 0);
    context_->GSSetShader(nullptr, nullptr, 0);
    context_->PSSetShader(shader, nullptr, 0);
    ID3D11Buffer* buffers[] = {constants_.Get()};
    context_->PSSetConstantBuffers(0, 1, buffers);
    // The depth-limit draw passes null here, which leaves the slot empty.
    context_->PSSetShaderResources(0, 1, &depth);
    context_->Draw(3, 0);
    // Unbinding the depth view and the target keeps the context from holding on to textures that
    // belong to the caller, and frees the target for the copy that follows.
    ID3D11ShaderResourceView* none = nullptr;
    context_->PSSetShaderResources(0, 1, &none);
    context_->OMSetRenderTargets(0, nullptr, nullptr);
}

std::vector<Float4> Harness::draw_fog(const ShaderConstants& constants, const fog_reference::DepthImage& depth,
                                      unsigned width, unsigned height) {
    const auto view = depth_view(depth);
    if (!view) return {};
    ComPtr<ID3D11RenderTargetView> rtv;
    const auto output = target(width, height, DXGI_FORMAT_R32G32B32A32_FLOAT, rtv);
    if (!output) return {};
    draw(fog_shader_.Get(), constants, view.Get(), rtv.Get(), width, height);
    return read_back<Float4>(output.Get(), width, height);
}

// The shader and blend state must come from this harness's device(), and the shader finds its
// constants in buffer slot 0 and the depth in texture slot 0. Inside this method `target` is the
// parameter, not the member function.
std::vector<std::uint8_t> Harness::draw_over(ID3D11PixelShader* shader, ID3D11BlendState* blend,
                                             const ShaderConstants& constants, const fog_reference::DepthImage& depth,
                                             const Target& target) {
    const auto view = depth_view(depth);
    if (!view) return {};
    const auto desc =
        texture_desc(target.width, target.height, target.format, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET);
    // The given texels are uploaded instead of a sentinel clear, so blending has a known
    // destination. They must be packed at width * texel_bytes a row, as the result is.
    const D3D11_SUBRESOURCE_DATA data{target.texels.data(), target.width * target.texel_bytes, 0};
    ComPtr<ID3D11Texture2D> texture;
    ComPtr<ID3D11RenderTargetView> rtv;
    if (FAILED(device_->CreateTexture2D(&desc, &data, &texture)) ||
        FAILED(device_->CreateRenderTargetView(texture.Get(), nullptr, &rtv)))
        return {};
    draw(shader, constants, view.Get(), rtv.Get(), target.width, target.height, blend);
    return read_back_bytes(texture.Get(), target.width * target.texel_bytes, target.height);
}

std::vector<float> Harness::draw_depth_limit(const ShaderConstants& constants, unsigned width, unsigned height) {
    ComPtr<ID3D11RenderTargetView> rtv;
    const auto output = target(width, height, DXGI_FORMAT_R32_FLOAT, rtv);
    if (!output) return {};
    draw(depth_shader_.Get(), constants, nullptr, rtv.Get(), width, height);
    return read_back<float>(output.Get(), width, height);
}

std::vector<Float4> Harness::vertex_positions(unsigned count) {
    // Stream output straight from the vertex shader: no geometry shader of our own.
    const D3D11_SO_DECLARATION_ENTRY entry{0, "SV_Position", 0, 0, 4, 0};
    const UINT stride = sizeof(Float4);
    ComPtr<ID3D11GeometryShader> stream;
    // Given vertex shader bytecode, this call makes a pass-through stage that only records the
    // outputs. No stream is rasterized, so neither a pixel shader nor a render target is needed.
    if (FAILED(device_->CreateGeometryShaderWithStreamOutput(fullscreen_vs_bytecode, sizeof fullscreen_vs_bytecode,
                                                             &entry, 1, &stride, 1, D3D11_SO_NO_RASTERIZED_STREAM,
                                                             nullptr, &stream)))
        return {};
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = UINT(count * sizeof(Float4));
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_STREAM_OUTPUT;
    ComPtr<ID3D11Buffer> buffer;
    if (FAILED(device_->CreateBuffer(&desc, nullptr, &buffer))) return {};
    // The same descriptor is reused so that the staging buffer has the same byte width, as
    // CopyResource requires.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ComPtr<ID3D11Buffer> staging;
    if (FAILED(device_->CreateBuffer(&desc, nullptr, &staging))) return {};

    ID3D11Buffer* targets[] = {buffer.Get()};
    const UINT offsets[] = {0};
    context_->SOSetTargets(1, targets, offsets);
    context_->IASetInputLayout(nullptr);
    // Points record each vertex once, in id order, for any count. A triangle list would drop an
    // incomplete last triangle: of 4 vertices only 3 would arrive.
    context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
    context_->VSSetShader(vertex_shader_.Get(), nullptr, 0);
    context_->GSSetShader(stream.Get(), nullptr, 0);
    context_->PSSetShader(nullptr, nullptr, 0);
    context_->Draw(count, 0);
    // draw() doesn't touch the stream-output targets, so they are released here, before the buffer
    // is copied.
    context_->SOSetTargets(0, nullptr, nullptr);
    context_->GSSetShader(nullptr, nullptr, 0);

    context_->CopyResource(staging.Get(), buffer.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context_->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) return {};
    std::vector<Float4> positions(count);
    // Buffers have no row padding, unlike textures, so one copy takes all the positions.
    std::memcpy(positions.data(), mapped.pData, count * sizeof(Float4));
    context_->Unmap(staging.Get(), 0);
    return positions;
}

}  // namespace mistveil::fog_test

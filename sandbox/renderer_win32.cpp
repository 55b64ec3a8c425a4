/*
 * Creates the Direct3D 11 device and a hidden window's swap chain, then draws the scene in one
 * pass that writes colour and linear view depth together. A frame runs through draw_scene,
 * bind_stage_target for drawing on top, render_imgui and finally present; the read-backs copy
 * finished targets into CPU-readable staging textures. The methods share one immediate context,
 * and each binds the targets it needs instead of restoring the earlier ones. Apart from destroy
 * and the plain getters, they rely on a successful create.
 */
#include <d3dcompiler.h>
#include <imgui.h>
#include <imgui_impl_dx11.h>

#include <algorithm>
#include <cstring>

#include "sandbox/renderer.h"

namespace mistveil::sandbox {

namespace {

// Plain shader-model-4.0 maths only: the run-time compiler of some platforms
// (Wine's among them) knows no more.
constexpr const char* scene_hlsl = R"(
cbuffer Camera : register(b0) {
    float4 row0;
    float4 row1;
    float4 row2;
    float4 row3;
    float4 eye;      // camera position; w: 1 / depth_scale
    float4 forward;  // unit view direction
};
struct VsIn {
    float3 position : POSITION;
    float3 colour : COLOR;
};
struct VsOut {
    float4 position : SV_Position;
    float3 colour : COLOR;
    float depth : TEXCOORD0;
};
VsOut vs_main(VsIn input) {
    VsOut output;
    float4 p = float4(input.position, 1.0);
    output.position = float4(dot(row0, p), dot(row1, p), dot(row2, p), dot(row3, p));
    output.colour = input.colour;
    output.depth = dot(input.position - eye.xyz, forward.xyz) * eye.w;
    return output;
}
struct PsOut {
    float4 colour : SV_Target0;
    float4 depth : SV_Target1;
};
PsOut ps_main(VsOut input) {
    PsOut output;
    output.colour = float4(input.colour, 1.0);
    output.depth = float4(input.depth, 0.0, 0.0, 1.0);
    return output;
}
)";

// Mirrors the Camera cbuffer float for float, and changes to either must be made in both. It takes
// 64 + 16 + 16 = 96 bytes, a multiple of 16 as Direct3D requires of constant buffers, and using
// four-float groups throughout avoids HLSL packing gaps.
struct SceneConstants {
    float rows[4][4];
    float eye[4];
    float forward[4];
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    return DefWindowProcW(window, message, w, l);
}

// The window stays hidden because the style lacks WS_VISIBLE and nothing here calls ShowWindow.
// Width and height cover the whole frame including borders, so the swap chain is given its buffer
// size explicitly.
HWND make_hidden_window(int width, int height) {
    static const wchar_t* class_name = L"MistveilSandboxGame";
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    RegisterClassExW(&wc);  // fails harmlessly when already registered
    return CreateWindowExW(0, class_name, L"Mistveil sandbox", WS_OVERLAPPEDWINDOW, 0, 0, width, height, nullptr,
                           nullptr, wc.hInstance, nullptr);
}

// Returns null on failure and puts the entry point's name, plus the compiler's messages if there
// are any, in error. On success error is left untouched.
ComPtr<ID3DBlob> compile(const char* entry, const char* target, std::string& error) {
    ComPtr<ID3DBlob> code, messages;
    const HRESULT hr = D3DCompile(scene_hlsl, std::strlen(scene_hlsl), "sandbox_scene", nullptr, nullptr, entry, target,
                                  0, 0, &code, &messages);
    if (FAILED(hr)) {
        error = std::string("compiling ") + entry + " failed";
        if (messages) error += ": " + std::string(static_cast<const char*>(messages->GetBufferPointer()));
        return nullptr;
    }
    return code;
}

// Makes a single-mip, single-sample texture and returns null on failure. Staging textures must
// pass a bind value of 0 along with their CPU access flag, since Direct3D refuses bind flags on
// them.
ComPtr<ID3D11Texture2D> make_texture(ID3D11Device* device, int w, int h, DXGI_FORMAT format, UINT bind,
                                     D3D11_USAGE usage = D3D11_USAGE_DEFAULT, UINT cpu = 0) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(w);
    desc.Height = static_cast<UINT>(h);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = usage;
    desc.BindFlags = bind;
    desc.CPUAccessFlags = cpu;
    ComPtr<ID3D11Texture2D> texture;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &texture))) return nullptr;
    return texture;
}

}  // namespace

Renderer::~Renderer() { destroy(); }

// Works on a partly built or already empty renderer, which is why create can call it first and the
// destructor can call it after a failed create.
void Renderer::destroy() {
    // Dear ImGui's backend goes first, while the device still exists. It finds its data through
    // the current Dear ImGui context, so destroy has to run before that context is destroyed. The
    // flag prevents a shutdown without a matching init.
    if (imgui_ready_) {
        ImGui_ImplDX11_Shutdown();
        imgui_ready_ = false;
    }
    // Unbinds everything from the pipeline, so the context no longer holds references to the views
    // and buffers released below.
    if (context_) context_->ClearState();
    for (Picture& picture : pictures_) picture = Picture{};
    constants_.Reset();
    vertices_.Reset();
    input_layout_.Reset();
    pixel_shader_.Reset();
    vertex_shader_.Reset();
    raster_state_.Reset();
    depth_state_.Reset();
    dsv_.Reset();
    depth_staging_.Reset();
    depth_srv_.Reset();
    depth_rtv_.Reset();
    depth_texture_.Reset();
    back_staging_.Reset();
    back_rtv_.Reset();
    swap_chain_.Reset();
    context_.Reset();
    device_.Reset();
    // The window outlives the swap chain that presents to it, so it is destroyed only after the
    // chain has been released.
    if (window_ != nullptr) DestroyWindow(window_);
    window_ = nullptr;
}

// Starts from a clean slate, so calling it again rebuilds everything. A failure returns at once
// and leaves the finished pieces in place until the next create or destroy. A Dear ImGui context
// must already be current for the last step.
bool Renderer::create(const Scene& scene, std::string& error) {
    destroy();
    width_ = scene.width;
    height_ = scene.height;
    window_ = make_hidden_window(width_, height_);
    if (window_ == nullptr) {
        error = "the game's window could not be made";
        return false;
    }
    DXGI_SWAP_CHAIN_DESC desc{};
    desc.BufferDesc.Width = static_cast<UINT>(width_);
    desc.BufferDesc.Height = static_cast<UINT>(height_);
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.BufferDesc.RefreshRate = {60, 1};
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    // One buffer with the discard effect is the blit model of presentation: after Present the back
    // buffer's contents are undefined, so each frame has to be drawn afresh.
    desc.BufferCount = 1;
    desc.OutputWindow = window_;
    desc.Windowed = TRUE;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    // Levels are tried from first to last. The shaders are built for the 4_0 profiles, which even
    // the lowest level listed can run.
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
    D3D_FEATURE_LEVEL level{};
    const HRESULT hr =
        D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                      levels, 3, D3D11_SDK_VERSION, &desc, &swap_chain_, &device_, &level, &context_);
    if (FAILED(hr)) {
        error = "D3D11CreateDeviceAndSwapChain failed (is there a display?)";
        return false;
    }
    if (!create_scene_objects(scene, error)) return false;
    if (!ImGui_ImplDX11_Init(device_.Get(), context_.Get())) {
        error = "Dear ImGui's Direct3D 11 renderer could not start";
        return false;
    }
    imgui_ready_ = true;
    return true;
}

bool Renderer::create_scene_objects(const Scene& scene, std::string& error) {
    // This local reference is dropped on return; the view keeps the buffer alive from then on.
    ComPtr<ID3D11Texture2D> back;
    if (FAILED(swap_chain_->GetBuffer(0, IID_PPV_ARGS(&back))) ||
        FAILED(device_->CreateRenderTargetView(back.Get(), nullptr, &back_rtv_))) {
        error = "the back buffer's view could not be made";
        return false;
    }
    // Each staging texture matches its source in size and format, as CopyResource requires. The
    // GPU targets cannot be mapped for reading themselves.
    back_staging_ = make_texture(device_.Get(), width_, height_, DXGI_FORMAT_R8G8B8A8_UNORM, 0, D3D11_USAGE_STAGING,
                                 D3D11_CPU_ACCESS_READ);
    depth_texture_ = make_texture(device_.Get(), width_, height_, DXGI_FORMAT_R32_FLOAT,
                                  D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    depth_staging_ = make_texture(device_.Get(), width_, height_, DXGI_FORMAT_R32_FLOAT, 0, D3D11_USAGE_STAGING,
                                  D3D11_CPU_ACCESS_READ);
    // The depth-stencil view holds its own reference, so the texture needs no member. This buffer
    // serves only the depth test; the linear depth that read_depth_metres returns lives in
    // depth_texture_.
    ComPtr<ID3D11Texture2D> depth_buffer =
        make_texture(device_.Get(), width_, height_, DXGI_FORMAT_D32_FLOAT, D3D11_BIND_DEPTH_STENCIL);
    if (!back_staging_ || !depth_texture_ || !depth_staging_ || !depth_buffer ||
        FAILED(device_->CreateRenderTargetView(depth_texture_.Get(), nullptr, &depth_rtv_)) ||
        FAILED(device_->CreateShaderResourceView(depth_texture_.Get(), nullptr, &depth_srv_)) ||
        FAILED(device_->CreateDepthStencilView(depth_buffer.Get(), nullptr, &dsv_))) {
        error = "the scene's targets could not be made";
        return false;
    }

    D3D11_DEPTH_STENCIL_DESC depth{};
    depth.DepthEnable = TRUE;
    depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
    depth.DepthFunc = D3D11_COMPARISON_LESS;
    D3D11_RASTERIZER_DESC raster{};
    raster.FillMode = D3D11_FILL_SOLID;
    // Without culling, the winding order of the scene's triangles does not matter.
    raster.CullMode = D3D11_CULL_NONE;
    raster.DepthClipEnable = TRUE;
    if (FAILED(device_->CreateDepthStencilState(&depth, &depth_state_)) ||
        FAILED(device_->CreateRasterizerState(&raster, &raster_state_))) {
        error = "the scene's states could not be made";
        return false;
    }

    const ComPtr<ID3DBlob> vs = compile("vs_main", "vs_4_0", error);
    // The pixel shader is compiled only if the vertex shader succeeded, so error keeps the first
    // failure.
    const ComPtr<ID3DBlob> ps = vs ? compile("ps_main", "ps_4_0", error) : nullptr;
    if (!vs || !ps) return false;
    // The colour starts at byte 12, after three 4-byte position floats. These offsets must agree
    // with SceneVertex, and the semantic names with VsIn, against whose bytecode the layout is
    // checked.
    const D3D11_INPUT_ELEMENT_DESC layout[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    if (FAILED(device_->CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(), nullptr, &vertex_shader_)) ||
        FAILED(device_->CreatePixelShader(ps->GetBufferPointer(), ps->GetBufferSize(), nullptr, &pixel_shader_)) ||
        FAILED(device_->CreateInputLayout(layout, 2, vs->GetBufferPointer(), vs->GetBufferSize(), &input_layout_))) {
        error = "the scene's shaders could not be made";
        return false;
    }

    // The geometry is uploaded once into an immutable buffer. Later changes to the scene's objects
    // do not show until create runs again; draw_scene takes only the camera from its argument. The
    // list must not be empty, because Direct3D rejects a zero-sized buffer.
    const std::vector<SceneVertex> triangles = scene_triangles(scene);
    vertex_count_ = static_cast<UINT>(triangles.size());
    D3D11_BUFFER_DESC vb{};
    vb.ByteWidth = static_cast<UINT>(triangles.size() * sizeof(SceneVertex));
    vb.Usage = D3D11_USAGE_IMMUTABLE;
    vb.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    const D3D11_SUBRESOURCE_DATA data{triangles.data(), 0, 0};
    D3D11_BUFFER_DESC cb{};
    cb.ByteWidth = sizeof(SceneConstants);
    cb.Usage = D3D11_USAGE_DEFAULT;
    cb.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    if (FAILED(device_->CreateBuffer(&vb, &data, &vertices_)) ||
        FAILED(device_->CreateBuffer(&cb, nullptr, &constants_))) {
        error = "the scene's buffers could not be made";
        return false;
    }
    return true;
}

void Renderer::draw_scene(const Scene& scene) {
    SceneConstants constants{};
    const ClipRows rows = clip_rows(scene.camera);
    // Copied without transposing, since the shader takes the dot product of each row with the
    // position. The source must be the same four by four block of floats.
    std::memcpy(constants.rows, rows.rows, sizeof constants.rows);
    const Vec3 eye = camera_position(scene.camera);
    const Vec3 forward = camera_frame(scene.camera).forward;
    constants.eye[0] = eye.x;
    constants.eye[1] = eye.y;
    constants.eye[2] = eye.z;
    // The scale travels in eye.w. With a depth scale of 0.5 the factor is 2, so a point 10 metres
    // ahead is stored as 20, and read_depth_metres turns it back into 10.
    constants.eye[3] = 1.0f / scene_depth_scale;
    constants.forward[0] = forward.x;
    constants.forward[1] = forward.y;
    constants.forward[2] = forward.z;
    context_->UpdateSubresource(constants_.Get(), 0, nullptr, &constants, 0, 0);

    const float sky[4] = {sky_colour.r, sky_colour.g, sky_colour.b, 1.0f};
    // Pixels no triangle covers read back as exactly far_plane metres. Clearing to zero would make
    // the sky look like the nearest surface.
    const float far_depth[4] = {far_plane / scene_depth_scale, 0, 0, 0};
    context_->ClearRenderTargetView(back_rtv_.Get(), sky);
    context_->ClearRenderTargetView(depth_rtv_.Get(), far_depth);
    context_->ClearDepthStencilView(dsv_.Get(), D3D11_CLEAR_DEPTH, 1.0f, 0);

    ID3D11RenderTargetView* targets[2] = {back_rtv_.Get(), depth_rtv_.Get()};
    // The array order matches SV_Target0 and SV_Target1 in the pixel shader. One depth buffer
    // serves both, so colour and view depth come from the same nearest surface.
    context_->OMSetRenderTargets(2, targets, dsv_.Get());
    const D3D11_VIEWPORT viewport{0, 0, static_cast<float>(width_), static_cast<float>(height_), 0, 1};
    context_->RSSetViewports(1, &viewport);
    context_->RSSetState(raster_state_.Get());
    context_->OMSetDepthStencilState(depth_state_.Get(), 0);
    // Blending is switched off because other drawing shares this context, and a leftover blend
    // state could mix the depth values.
    context_->OMSetBlendState(nullptr, nullptr, 0xffffffff);
    const UINT stride = sizeof(SceneVertex), offset = 0;
    ID3D11Buffer* vb = vertices_.Get();
    context_->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    context_->IASetInputLayout(input_layout_.Get());
    context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    ID3D11Buffer* cbuffer = constants_.Get();
    context_->VSSetShader(vertex_shader_.Get(), nullptr, 0);
    context_->VSSetConstantBuffers(0, 1, &cbuffer);
    context_->PSSetShader(pixel_shader_.Get(), nullptr, 0);
    context_->Draw(vertex_count_, 0);
}

// Leaves the view-depth texture out of the targets, because Direct3D 11 does not let a resource be
// read by a shader while it is bound for output. The depth buffer stays bound, so later drawing
// can still be tested against the scene.
void Renderer::bind_stage_target() {
    ID3D11RenderTargetView* target = back_rtv_.Get();
    context_->OMSetRenderTargets(1, &target, dsv_.Get());
}

// Returns width times height values, or an empty vector if mapping fails, which depth_picture
// accepts. Map waits for the GPU to finish the copy, so each call can stall the frame.
std::vector<float> Renderer::read_depth_metres() {
    std::vector<float> out(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    context_->CopyResource(depth_staging_.Get(), depth_texture_.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context_->Map(depth_staging_.Get(), 0, D3D11_MAP_READ, 0, &mapped))) return {};
    for (int y = 0; y < height_; ++y) {
        // RowPitch is in bytes and may exceed the visible row because of padding, so the row start
        // is found with byte arithmetic before the cast to float.
        const auto* row = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(mapped.pData) +
                                                         static_cast<std::size_t>(y) * mapped.RowPitch);
        for (int x = 0; x < width_; ++x) out[static_cast<std::size_t>(y) * width_ + x] = row[x] * scene_depth_scale;
    }
    context_->Unmap(depth_staging_.Get(), 0);
    return out;
}

// Call it before present, which discards the back buffer. The result holds whatever has been drawn
// so far, including the Dear ImGui layer if render_imgui has already run. A failure gives an empty
// vector.
std::vector<std::uint8_t> Renderer::read_colour() {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
    ComPtr<ID3D11Texture2D> back;
    if (FAILED(swap_chain_->GetBuffer(0, IID_PPV_ARGS(&back)))) return {};
    context_->CopyResource(back_staging_.Get(), back.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context_->Map(back_staging_.Get(), 0, D3D11_MAP_READ, 0, &mapped))) return {};
    for (int y = 0; y < height_; ++y) {
        // Rows are copied one at a time to drop the padding, leaving a tightly packed image of
        // width * 4 bytes per row.
        std::memcpy(out.data() + static_cast<std::size_t>(y) * width_ * 4,
                    static_cast<const std::uint8_t*>(mapped.pData) + static_cast<std::size_t>(y) * mapped.RowPitch,
                    static_cast<std::size_t>(width_) * 4);
    }
    context_->Unmap(back_staging_.Get(), 0);
    return out;
}

// The metres must hold a full width_ by height_ read-back, and far_metres must be above zero. The
// returned view stays owned by the renderer: it is valid until the same index is asked for at
// another size, or until destroy. Two calls with one index before render_imgui both show the later
// picture, since they share a texture.
void* Renderer::depth_picture(int index, const std::vector<float>& metres, int w, int h, float far_metres) {
    if (metres.empty() || index < 0 || index > 1) return nullptr;
    Picture& picture = pictures_[index];
    // The texture is rebuilt only when the size changes, so the texture id otherwise stays the
    // same from frame to frame.
    if (!picture.texture || picture.w != w || picture.h != h) {
        picture = Picture{};
        picture.texture = make_texture(device_.Get(), w, h, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
        if (!picture.texture ||
            FAILED(device_->CreateShaderResourceView(picture.texture.Get(), nullptr, &picture.view))) {
            picture = Picture{};
            return nullptr;
        }
        picture.w = w;
        picture.h = h;
    }
    // Near is light, far is dark; nearest sampling of the full-size read-back.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Multiplying before dividing keeps the integer mapping accurate: with a source 1280
            // wide and a picture 320 wide, x = 100 reads column 400.
            const int sx = x * width_ / w, sy = y * height_ / h;
            const float d = metres[static_cast<std::size_t>(sy) * width_ + sx];
            const float t = std::clamp(d / far_metres, 0.0f, 1.0f);
            // Adding 0.5 rounds to the nearest integer. A depth of zero gives 255, half of
            // far_metres gives 128, and anything at or beyond far_metres gives 0.
            const auto grey = static_cast<std::uint32_t>(255.0f * (1.0f - t) + 0.5f);
            // On a little-endian machine the lowest byte is red and the highest is alpha, which
            // matches R8G8B8A8 and makes the picture opaque.
            pixels[static_cast<std::size_t>(y) * w + x] = 0xFF000000u | grey << 16 | grey << 8 | grey;
        }
    }
    context_->UpdateSubresource(picture.texture.Get(), 0, nullptr, pixels.data(), static_cast<UINT>(w * 4), 0);
    return picture.view.Get();
}

// Starts only the renderer backend's part of the frame; the display size and ImGui::NewFrame are
// left to the caller.
void Renderer::new_imgui_frame() { ImGui_ImplDX11_NewFrame(); }

// The backend draws to whatever target is bound, so the back buffer is bound here, without a depth
// buffer because the interface lies on top of everything.
void Renderer::render_imgui(ImDrawData* data) {
    ID3D11RenderTargetView* target = back_rtv_.Get();
    context_->OMSetRenderTargets(1, &target, nullptr);
    ImGui_ImplDX11_RenderDrawData(data);
}

// The sync interval of 0 presents without waiting for vertical blank, so this call does not pace
// the frame rate.
void Renderer::present() { swap_chain_->Present(0, 0); }

}  // namespace mistveil::sandbox

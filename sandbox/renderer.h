// The sandbox game's Direct3D 11 side: a hidden window with a real DXGI swap
// chain, the scene drawn with depth into the back buffer and, as a second
// target, an R32_FLOAT texture of view depth (metres / depth_scale) that
// Stagehand hands to its slots, and the host's Dear ImGui draw data.
#pragma once

#include <d3d11.h>
#include <dxgi.h>
#include <wrl/client.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sandbox/scene.h"

struct ImDrawData;

namespace mistveil::sandbox {

using Microsoft::WRL::ComPtr;

// What the view-depth texture holds per metre is 1 / depth_scale.
inline constexpr float scene_depth_scale = 0.5f;
inline constexpr Rgb sky_colour = {0.58f, 0.72f, 0.90f};

class Renderer {
public:
    Renderer() = default;
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // The window, the device and its swap chain, the scene's targets, and
    // Dear ImGui's renderer for the current Dear ImGui context. On failure
    // `error` says which step failed.
    bool create(const Scene& scene, std::string& error);
    void destroy();

    HWND window() const { return window_; }
    IDXGISwapChain* swap_chain() const { return swap_chain_.Get(); }
    ID3D11Device* device() const { return device_.Get(); }
    ID3D11DeviceContext* context() const { return context_.Get(); }
    ID3D11ShaderResourceView* depth_view() const { return depth_srv_.Get(); }
    ID3D11RenderTargetView* depth_target() const { return depth_rtv_.Get(); }

    // Clears and draws the scene into the back buffer and the view-depth texture.
    void draw_scene(const Scene& scene);
    // Binds what Stagehand's world stage draws on: the back buffer and the depth buffer.
    void bind_stage_target();
    // The view-depth texture in metres, row by row.
    std::vector<float> read_depth_metres();
    // The back buffer, RGBA8 row by row.
    std::vector<std::uint8_t> read_colour();
    // A greyscale picture (one of two) of a depth read-back for Dear ImGui (its texture id), `w` × `h`.
    void* depth_picture(int index, const std::vector<float>& metres, int w, int h, float far_metres);

    void new_imgui_frame();
    void render_imgui(ImDrawData* data);
    void present();

    int width() const { return width_; }
    int height() const { return height_; }

private:
    bool create_scene_objects(const Scene& scene, std::string& error);

    int width_ = 0, height_ = 0;
    HWND window_ = nullptr;
    bool imgui_ready_ = false;
    ComPtr<ID3D11Device> device_;
    ComPtr<ID3D11DeviceContext> context_;
    ComPtr<IDXGISwapChain> swap_chain_;
    ComPtr<ID3D11RenderTargetView> back_rtv_;
    ComPtr<ID3D11Texture2D> back_staging_;
    ComPtr<ID3D11Texture2D> depth_texture_;
    ComPtr<ID3D11RenderTargetView> depth_rtv_;
    ComPtr<ID3D11ShaderResourceView> depth_srv_;
    ComPtr<ID3D11Texture2D> depth_staging_;
    ComPtr<ID3D11DepthStencilView> dsv_;
    ComPtr<ID3D11DepthStencilState> depth_state_;
    ComPtr<ID3D11RasterizerState> raster_state_;
    ComPtr<ID3D11VertexShader> vertex_shader_;
    ComPtr<ID3D11PixelShader> pixel_shader_;
    ComPtr<ID3D11InputLayout> input_layout_;
    ComPtr<ID3D11Buffer> vertices_;
    ComPtr<ID3D11Buffer> constants_;
    UINT vertex_count_ = 0;
    struct Picture {
        ComPtr<ID3D11Texture2D> texture;
        ComPtr<ID3D11ShaderResourceView> view;
        int w = 0, h = 0;
    };
    Picture pictures_[2];
};

}  // namespace mistveil::sandbox

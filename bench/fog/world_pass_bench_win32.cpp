// The world pass's CPU side on a real device: state capture, the constant
// upload, the binds and draws, the depth cap and the restore; then one whole
// frame of the addon with that pass. Prints the mean microseconds per frame;
// run it under Wine (xvfb-run -a wine fog_world_pass_bench.exe).
#include <d3d11.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdio>

#include "bench/addon/bench_frame.h"
#include "fog/fog_renderer_win32.h"
#include "tests/support/d3d_resources.h"
#include "tests/support/imgui_test_context.h"

using Microsoft::WRL::ComPtr;
using namespace mistveil;

using mistveil::testing::make_texture;

int main() {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                 device.GetAddressOf(), nullptr, context.GetAddressOf()))) {
        std::fprintf(stderr, "no Direct3D 11 device (is there a display?)\n");
        return 1;
    }
    FogRenderer renderer;
    if (!renderer.create(device.Get())) {
        std::fprintf(stderr, "the fog's objects could not be made\n");
        return 1;
    }
    // A small frame, so that the figure is the CPU's and not llvmpipe's fill rate.
    constexpr UINT size = 32;
    const auto colour = make_texture(device.Get(), size, size, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    const auto depth = make_texture(device.Get(), size, size, DXGI_FORMAT_R32_FLOAT,
                                    D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
    ComPtr<ID3D11RenderTargetView> colour_view, depth_target;
    ComPtr<ID3D11ShaderResourceView> depth_view;
    device->CreateRenderTargetView(colour.Get(), nullptr, colour_view.GetAddressOf());
    device->CreateRenderTargetView(depth.Get(), nullptr, depth_target.GetAddressOf());
    device->CreateShaderResourceView(depth.Get(), nullptr, depth_view.GetAddressOf());
    ID3D11RenderTargetView* target = colour_view.Get();
    context->OMSetRenderTargets(1, &target, nullptr);

    const CameraBlock camera{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1.0f, 1.0f};
    StageRecord record{};
    record.stage = stage_world;
    record.width = record.height = size;
    record.depth_scale = 100.0f;
    record.camera = &camera;
    record.context = context.Get();
    record.depth_view = depth_view.Get();
    const FogParams params{{0, 0, 0}, 22.86f, 7.62f, {0.1f, 0.11f, 0.13f}, 0.35f, 1.0f};

    for (const bool capped : {false, true}) {
        record.target_view = capped ? depth_target.Get() : nullptr;
        for (int i = 0; i < 200; ++i) {  // warm-up
            renderer.draw_world(record, camera, params);
        }
        context->Flush();
        constexpr int frames = 5000;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            renderer.draw_world(record, camera, params);
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const double us = std::chrono::duration<double, std::micro>(elapsed).count() / frames;
        std::printf("draw_world %s: %.2f us per frame (%d frames)\n", capped ? "with the depth cap" : "fog only", us,
                    frames);
    }
    // The baseline of the cap on this device: the same two target switches and
    // draws with nothing of the pass around them. Under Wine over llvmpipe it is
    // the GPU's wait, not the addon's CPU, that fills this figure.
    {
        constexpr int frames = 2000;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            ID3D11RenderTargetView* views[2] = {depth_target.Get(), colour_view.Get()};
            for (ID3D11RenderTargetView* view : views) {
                context->OMSetRenderTargets(1, &view, nullptr);
                context->Draw(3, 0);
            }
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        std::printf("baseline, two target switches and draws: %.2f us per frame (%d frames)\n",
                    std::chrono::duration<double, std::micro>(elapsed).count() / frames, frames);
    }
    renderer.release();

    // One whole frame as the sandbox drives it, with this device's world pass
    // (the DLL's own renderer) and the minimap fog into a real Dear ImGui
    // draw list, the character moving every frame. Without the depth cap,
    // whose figure here is llvmpipe's wait rather than the addon's work.
    {
        // The device first works off what the loops above queued.
        D3D11_QUERY_DESC idle{D3D11_QUERY_EVENT, 0};
        ComPtr<ID3D11Query> done;
        if (SUCCEEDED(device->CreateQuery(&idle, done.GetAddressOf()))) {
            context->End(done.Get());
            BOOL finished = FALSE;
            while (context->GetData(done.Get(), &finished, sizeof finished, 0) != S_OK || !finished) {
            }
        }
        testing::ImGuiTestContext imgui;
        world_fog = direct3d_world_fog;
        testing::BenchFrame frame;
        frame.world.width = frame.world.height = size;
        frame.world.context = context.Get();
        frame.world.depth_view = depth_view.Get();
        if (!fog_renderer.create(device.Get())) {
            std::fprintf(stderr, "the fog's objects could not be made\n");
            return 1;
        }
        constexpr int frames = 3000;
        double total_us = 0;
        for (int i = 0; i < 200 + frames; ++i) {
            frame.move(i);
            ImGui::NewFrame();
            ImDrawList* list = ImGui::GetBackgroundDrawList();
            const auto start = std::chrono::steady_clock::now();
            frame.run(list);
            const auto elapsed = std::chrono::steady_clock::now() - start;
            ImGui::EndFrame();
            if (i >= 200) {  // after the warm-up
                total_us += std::chrono::duration<double, std::micro>(elapsed).count();
            }
        }
        std::printf("whole frame, character moving, world pass without the depth cap: %.2f us per frame (%d frames)\n",
                    total_us / frames, frames);
        fog_renderer.release();
    }
    return 0;
}

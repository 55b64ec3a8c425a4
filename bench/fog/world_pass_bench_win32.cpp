// The world pass's CPU side on a real device: state capture, the constant
// upload, the binds and draws, the depth cap and the restore; then whole
// frames of the addon with that pass. Prints microseconds per frame; run it
// under Wine (scripts/bench does).
#include <d3d11.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/support/median.h"
#include "bench/addon/bench_frame.h"
#include "bench/support/goal_line.h"
#include "fog/fog_renderer_win32.h"
#include "tests/support/d3d_resources.h"
#include "tests/support/imgui_test_context.h"

using Microsoft::WRL::ComPtr;
using namespace mistveil;

using mistveil::testing::make_texture;

namespace {

// The device first works off what was queued before.
void wait_until_idle(ID3D11Device* device, ID3D11DeviceContext* context) {
    D3D11_QUERY_DESC idle{D3D11_QUERY_EVENT, 0};
    ComPtr<ID3D11Query> done;
    if (FAILED(device->CreateQuery(&idle, done.GetAddressOf()))) {
        return;
    }
    context->End(done.Get());
    BOOL finished = FALSE;
    while (context->GetData(done.Get(), &finished, sizeof finished, 0) != S_OK || !finished) {
    }
}

constexpr int warm_up_frames = 200;
constexpr int whole_frames = 2000;

struct FrameTimes {
    double frame_us;
    double world_us;
    double rest_us;  // the median of each frame's time less its world stage
};

using bench::median;

// The frame of BenchFrame::run, with its world stage timed on its own.
FrameTimes run_frames(testing::BenchFrame& frame, testing::OtherMemory& other_memory, bool changing, bool cold) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> frames, worlds, rests;
    for (int i = 0; i < warm_up_frames + whole_frames; ++i) {
        if (changing) {
            frame.move(i);
        }
        if (cold) {
            other_memory.read();
        }
        ImGui::NewFrame();
        frame.overlay.draw_list = ImGui::GetBackgroundDrawList();
        const auto start = Clock::now();
        pre_render();
        const auto world_start = Clock::now();
        stage_draw(&frame.world);
        const auto world_end = Clock::now();
        stage_draw(&frame.overlay);
        post_render();
        const auto end = Clock::now();
        ImGui::EndFrame();
        if (i >= warm_up_frames) {
            frames.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            worlds.push_back(std::chrono::duration<double, std::micro>(world_end - world_start).count());
            rests.push_back(frames.back() - worlds.back());
        }
    }
    return {median(frames), median(worlds), median(rests)};
}

}  // namespace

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

    // Whole frames as the sandbox drives them, with this device's world pass
    // (the DLL's own renderer) and the minimap fog into a real Dear ImGui
    // draw list: the game's inputs unchanged or changing, hot or cold, the
    // world pass without and with the depth cap. The world stage's time,
    // nearly all of it Wine's and llvmpipe's Direct3D calls, is the yardstick;
    // the rest of the frame is the addon's own work, with the native frame's
    // goals.
    {
        wait_until_idle(device.Get(), context.Get());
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
        testing::OtherMemory other_memory(testing::other_memory_bytes);
        {
            // Under Wine a read of the clock is a call into the system; each
            // frame's figure holds about two reads' worth of it.
            constexpr int reads = 100000;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < reads - 1; ++i) {
                std::chrono::steady_clock::now();
            }
            const double ns =
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            std::printf("\nthe clock: %.0f ns a read\n", ns / reads);
        }
        std::printf(
            "\nwhole frames, medians of %d; cold: %zu MiB of other memory read between frames, outside the "
            "timing\n",
            whole_frames, testing::other_memory_bytes >> 20);
        for (const bool capped : {false, true}) {
            frame.world.target_view = capped ? depth_target.Get() : nullptr;
            for (const bool cold : {false, true}) {
                for (const bool changing : {false, true}) {
                    const FrameTimes t = run_frames(frame, other_memory, changing, cold);
                    char what[160];
                    std::snprintf(what, sizeof what,
                                  "frame, %s %s %s %.2f us = world stage %.2f us (the yardstick) + the rest",
                                  changing ? "changing," : "unchanged,", cold ? "cold," : "hot,",
                                  capped ? "capped," : "no cap,", t.frame_us, t.world_us);
                    bench::goal_line(what, t.rest_us, bench::Bound::at_most, changing ? 10.0 : 3.0, "us");
                }
            }
            wait_until_idle(device.Get(), context.Get());
        }
        fog_renderer.release();
    }
    return 0;
}

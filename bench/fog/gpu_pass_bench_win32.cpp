// The world fog pass's GPU time on Wine's Direct3D 11, beside a floor pass (one
// full-screen triangle whose pixel shader reads the depth and writes a blended
// colour) in the same device, by GPU timestamp queries around batches of draws,
// in interleaved rounds; on scenes with 80%, 50% and 0% of the pixels nearer
// than the fog's band (coverage 0), and without mist. Then the instructions each
// path through the fog shader executes, counted from its bytecode: on software
// renderers a branch saves no time, so the skip shows only there.
//
//   fog_gpu_bench [RENDERER]   RENDERER names Wine's renderer in the output
//                              (scripts/bench runs it with GL and with Vulkan)
#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/median.h"
#include "bench/support/goal_line.h"
#include "fog/fog_constants.h"
#include "fog/fog_renderer_win32.h"
#include "fog/shaders/reference.h"
#include "fog_bench_shaders/floor_ps.h"
#include "fog_shaders/depth_limit_ps.h"
#include "fog_shaders/fog_no_mist_ps.h"
#include "fog_shaders/fog_ps.h"
#include "paths.h"
#include "previous_form/fog_ps.h"
#include "tests/support/d3d_resources.h"

using Microsoft::WRL::ComPtr;
using namespace mistveil;

namespace {

constexpr UINT width = 1920, height = 1080;
constexpr int rounds = 11;
constexpr int draws_per_batch = 4;
constexpr double mist_goal = 2.7;       // the fog pass without mist, to the floor
constexpr double coverage_goal = 0.25;  // the coverage-0 path, to the full path

const CameraBlock camera{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1.0f, float(width) / float(height)};

// The character 4 m ahead and 1.5 m below the eye; 900 units of range, 300 of edge.
FogParams params(float mist) { return {{0.0f, -1.5f, 4.0f}, 22.86f, 7.62f, {0.1f, 0.11f, 0.13f}, mist, 37.25f}; }

struct Scene {
    const char* name;
    float near_share;  // of the rows, from the bottom: ground 6 m away, the rest 60 m
    float mist;
};
constexpr Scene scenes[] = {
    {"near", 0.8f, 0.35f}, {"half", 0.5f, 0.35f}, {"far", 0.0f, 0.35f}, {"far, mist 0", 0.0f, 0.0f}};

std::vector<float> depth_texels(const Scene& scene, float depth_scale) {
    std::vector<float> texels(std::size_t(width) * height);
    for (UINT y = 0; y < height; ++y) {
        const bool ground = float(height - y) <= scene.near_share * float(height);
        std::fill_n(&texels[std::size_t(y) * width], width, (ground ? 6.0f : 60.0f) / depth_scale);
    }
    return texels;
}

// The share of pixels of coverage 0, from the float reference of the shader.
double coverage_zero_share(const FogConstants& constants, const std::vector<float>& texels) {
    const fog_reference::DepthImage depth{width, height, texels};
    std::size_t zero = 0;
    for (UINT y = 0; y < height; y += 4)
        for (UINT x = 0; x < width; x += 4)
            zero += fog_reference::fog_pixel(constants, depth, float(x) + 0.5f, float(y) + 0.5f).alpha == 0.0f;
    return double(zero) / double((width / 4) * (height / 4));
}

// GPU timestamps around one batch of draws. Queries are made afresh for each
// batch, and a time longer than the batch took by the wall clock (from before
// its first command to the answer of its last query, the device idle before
// it) is refused: Wine's Vulkan renderer at times answers a timestamp that is
// not one.
class GpuTimer {
public:
    explicit GpuTimer(ID3D11Device* device) : device_(device) {}

    // Milliseconds of GPU time that `draws` take; negative when the clock was
    // disjoint, a query failed or gave no answer within 10 s, or the answer
    // cannot be true.
    template <typename Draws>
    double time(ID3D11DeviceContext* context, Draws draws) {
        const D3D11_QUERY_DESC disjoint_desc{D3D11_QUERY_TIMESTAMP_DISJOINT, 0};
        const D3D11_QUERY_DESC stamp_desc{D3D11_QUERY_TIMESTAMP, 0};
        ComPtr<ID3D11Query> disjoint, first, last;
        if (FAILED(device_->CreateQuery(&disjoint_desc, &disjoint)) ||
            FAILED(device_->CreateQuery(&stamp_desc, &first)) || FAILED(device_->CreateQuery(&stamp_desc, &last)))
            return -1.0;
        const auto start = std::chrono::steady_clock::now();
        context->Begin(disjoint.Get());
        context->End(first.Get());
        draws();
        context->End(last.Get());
        context->End(disjoint.Get());
        context->Flush();
        D3D11_QUERY_DATA_TIMESTAMP_DISJOINT clock{};
        UINT64 begin = 0, end = 0;
        if (!wait(context, disjoint.Get(), &clock, sizeof clock) || !wait(context, first.Get(), &begin, sizeof begin) ||
            !wait(context, last.Get(), &end, sizeof end))
            return -1.0;
        const double wall_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (clock.Disjoint || clock.Frequency == 0 || end < begin) return -1.0;
        const double gpu_ms = double(end - begin) * 1000.0 / double(clock.Frequency);
        return gpu_ms <= wall_ms * 1.05 + 0.5 ? gpu_ms : -1.0;
    }

private:
    static bool wait(ID3D11DeviceContext* context, ID3D11Query* query, void* data, UINT size) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (context->GetData(query, data, size, 0) != S_OK) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            Sleep(0);
        }
        return true;
    }

    ID3D11Device* device_;
};

using bench::median;

int path(const unsigned char* bytecode, std::size_t size, std::initializer_list<bool> enters, const char* what) {
    const std::vector<bool> list(enters);
    bool choices[4] = {};
    std::copy(list.begin(), list.end(), choices);
    const sm4asm::PathCount count = sm4asm::count_path({bytecode, size}, {choices, list.size()});
    if (!count.error.empty()) std::printf("path %s: %s\n", what, count.error.c_str());
    return count.instructions;
}

// The instructions of each path, and the goal on the coverage-0 path.
void print_paths() {
    const int zero = path(fog_ps_bytecode, sizeof fog_ps_bytecode, {true}, "coverage 0");
    const int full = path(fog_ps_bytecode, sizeof fog_ps_bytecode, {false}, "full");
    const int no_mist = path(fog_no_mist_ps_bytecode, sizeof fog_no_mist_ps_bytecode, {false}, "no mist");
    const int previous = path(previous_fog_ps_bytecode, sizeof previous_fog_ps_bytecode, {}, "previous form");
    const int cap = path(depth_limit_ps_bytecode, sizeof depth_limit_ps_bytecode, {}, "depth cap");
    const int floor = path(floor_ps_bytecode, sizeof floor_ps_bytecode, {}, "floor");
    std::printf("instructions each path executes, counted from the assembled bytecode:\n");
    std::printf("  fog shader, a pixel of coverage 0 (with or without mist): %3d\n", zero);
    std::printf("  fog shader, a covered pixel (the full path):              %3d\n", full);
    std::printf("  fog shader without mist, a covered pixel:                 %3d\n", no_mist);
    std::printf("  the fog shader's previous form, every pixel:              %3d\n", previous);
    std::printf("  depth cap shader, every pixel:                            %3d\n", cap);
    std::printf("  floor shader, every pixel:                                %3d\n", floor);
    const std::string what = "the coverage-0 path, " + std::to_string(zero) + " of the full path's " +
                             std::to_string(full) + " instructions";
    if (zero > 0 && full > 0) {
        bench::goal_line(what, 100.0 * zero / full, bench::Bound::at_most, 100.0 * coverage_goal, "%");
    } else {
        bench::goal_not_measured(what, "a path could not be counted");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string renderer_name = argc > 1 ? argv[1] : "Wine's default";
    print_paths();
    std::printf("\n");

    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                 device.GetAddressOf(), nullptr, context.GetAddressOf()))) {
        std::fprintf(stderr, "no Direct3D 11 device on the %s renderer (is there a display?)\n", renderer_name.c_str());
        return 1;
    }
    std::string adapter_name = "unknown";
    {
        ComPtr<IDXGIDevice> dxgi;
        ComPtr<IDXGIAdapter> adapter;
        DXGI_ADAPTER_DESC desc{};
        if (SUCCEEDED(device.As(&dxgi)) && SUCCEEDED(dxgi->GetAdapter(&adapter)) &&
            SUCCEEDED(adapter->GetDesc(&desc))) {
            char text[128] = {};
            std::snprintf(text, sizeof text, "%ls", desc.Description);
            adapter_name = text;
        }
    }
    FogRenderer fog, previous;
    ComPtr<ID3D11PixelShader> floor_shader;
    if (!fog.create(device.Get()) || !previous.create(device.Get()) ||
        FAILED(device->CreatePixelShader(previous_fog_ps_bytecode, sizeof previous_fog_ps_bytecode, nullptr,
                                         previous.fog_shader.ReleaseAndGetAddressOf())) ||
        FAILED(device->CreatePixelShader(floor_ps_bytecode, sizeof floor_ps_bytecode, nullptr, &floor_shader))) {
        std::fprintf(stderr, "the fog's objects could not be made\n");
        return 1;
    }
    GpuTimer timer(device.Get());

    const auto colour =
        testing::make_texture(device.Get(), width, height, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    const auto depth = testing::make_texture(device.Get(), width, height, DXGI_FORMAT_R32_FLOAT,
                                             D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
    ComPtr<ID3D11RenderTargetView> colour_view, depth_target;
    ComPtr<ID3D11ShaderResourceView> depth_view;
    if (!colour || !depth || FAILED(device->CreateRenderTargetView(colour.Get(), nullptr, &colour_view)) ||
        FAILED(device->CreateRenderTargetView(depth.Get(), nullptr, &depth_target)) ||
        FAILED(device->CreateShaderResourceView(depth.Get(), nullptr, &depth_view))) {
        std::fprintf(stderr, "the targets could not be made\n");
        return 1;
    }

    StageRecord record{};
    record.stage = stage_world;
    record.width = width;
    record.height = height;
    record.depth_scale = 100.0f;
    record.camera = &camera;
    record.context = context.Get();
    record.depth_view = depth_view.Get();
    const auto frame = camera_frame(camera);

    // The floor, bound by hand with the fog's own vertex shader, states and constants.
    auto draw_floor = [&] {
        const D3D11_VIEWPORT viewport{0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
        ID3D11RenderTargetView* target = colour_view.Get();
        ID3D11ShaderResourceView* view = depth_view.Get();
        ID3D11Buffer* constants = fog.constants.Get();
        context->OMSetRenderTargets(1, &target, nullptr);
        context->RSSetViewports(1, &viewport);
        context->RSSetState(fog.raster_state.Get());
        context->OMSetDepthStencilState(fog.depth_state.Get(), 0);
        context->OMSetBlendState(fog.fog_blend.Get(), nullptr, 0xffffffff);
        context->IASetInputLayout(nullptr);
        context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        context->VSSetShader(fog.vertex_shader.Get(), nullptr, 0);
        context->PSSetShader(floor_shader.Get(), nullptr, 0);
        context->PSSetConstantBuffers(0, 1, &constants);
        context->PSSetShaderResources(0, 1, &view);
        context->Draw(3, 0);
    };

    struct Pass {
        const char* name;
        FogRenderer* renderer;  // null: the floor
        bool capped;
    };
    const Pass passes[] = {{"floor", nullptr, false},
                           {"fog pass", &fog, false},
                           {"fog pass with the depth cap", &fog, true},
                           {"fog pass, previous form", &previous, false},
                           {"previous form with the depth cap", &previous, true}};
    constexpr int pass_count = sizeof passes / sizeof passes[0];
    constexpr int scene_count = sizeof scenes / sizeof scenes[0];
    std::vector<double> ms[scene_count][pass_count];
    double zero_share[scene_count] = {};
    int disjoint = 0;

    // Rounds: each scene's depth uploaded, then every pass timed over it, in turn.
    // The cap only lowers depths beyond the range sphere to it, which keeps every
    // pixel's coverage 0 or not, so the scene holds across the batch.
    for (int round = 0; round < rounds + 1; ++round) {  // round 0 warms up
        for (int s = 0; s < scene_count; ++s) {
            const auto texels = depth_texels(scenes[s], record.depth_scale);
            context->UpdateSubresource(depth.Get(), 0, nullptr, texels.data(), width * sizeof(float), 0);
            if (round == 0 && frame)
                zero_share[s] =
                    coverage_zero_share(make_fog_constants(*frame, camera, record, params(scenes[s].mist)), texels);
            const FogParams p = params(scenes[s].mist);
            for (int k = 0; k < pass_count; ++k) {
                const Pass& pass = passes[k];
                record.target_view = pass.capped ? depth_target.Get() : nullptr;
                ID3D11RenderTargetView* target = colour_view.Get();
                context->OMSetRenderTargets(1, &target, nullptr);
                const double t = timer.time(context.Get(), [&] {
                    for (int i = 0; i < draws_per_batch; ++i) {
                        if (pass.renderer)
                            pass.renderer->draw_world(record, camera, p);
                        else
                            draw_floor();
                    }
                });
                if (t < 0.0) ++disjoint;
                if (round > 0) ms[s][k].push_back(t < 0.0 ? -1.0 : t / draws_per_batch);
            }
        }
    }

    std::printf("renderer: %s (adapter \"%s\"), %ux%u R8G8B8A8_UNORM target, R32_FLOAT depth\n", renderer_name.c_str(),
                adapter_name.c_str(), width, height);
    std::printf(
        "GPU timestamps around batches of %d draws, %d interleaved rounds, medians; on this shared machine "
        "the times swing with its load, the ratios to the floor much less%s\n",
        draws_per_batch, rounds, disjoint ? " (some batches had no clean timestamps and were dropped)" : "");
    double worst_no_mist = 0.0;
    for (int s = 0; s < scene_count; ++s) {
        std::printf("scene %s: %.1f%% of the pixels of coverage 0, mist %.2f\n", scenes[s].name, 100.0 * zero_share[s],
                    scenes[s].mist);
        for (int k = 0; k < pass_count; ++k) {
            // Rounds whose batch of this pass and of the floor both timed cleanly.
            std::vector<double> times, ratios;
            for (std::size_t r = 0; r < ms[s][k].size(); ++r) {
                if (ms[s][k][r] < 0.0 || ms[s][0][r] <= 0.0) continue;
                times.push_back(ms[s][k][r]);
                ratios.push_back(ms[s][k][r] / ms[s][0][r]);
            }
            if (times.empty()) {
                std::printf("  %-34s no clean timestamps\n", passes[k].name);
                continue;
            }
            const double t = median(times);
            const double ratio = median(ratios);
            std::printf("  %-34s %8.3f ms a draw, %6.2f ns a pixel, %5.2fx the floor (%zu rounds)\n", passes[k].name, t,
                        t * 1e6 / (double(width) * height), ratio, times.size());
            if (scenes[s].mist == 0.0f && passes[k].renderer == &fog && !passes[k].capped)
                worst_no_mist = std::max(worst_no_mist, ratio);
        }
    }
    const std::string what = renderer_name + ", mist 0: the fog pass to the floor";
    if (worst_no_mist > 0.0) {
        bench::goal_line(what, worst_no_mist, bench::Bound::at_most, mist_goal, "x");
    } else {
        bench::goal_not_measured(what, "no round gave a time");
    }
    fog.release();
    previous.release();
    return 0;
}

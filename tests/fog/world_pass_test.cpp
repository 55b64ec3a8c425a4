// The world pass on Wine's real Direct3D 11, over a bound game state and a
// real scene depth texture: where the fog lands, the capped depth, and the
// context read back as it was.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "bound_scene.h"
#include "context_state.h"
#include "fog/fog_constants.h"
#include "fog/fog_renderer_win32.h"
#include "fog_shaders/depth_limit_ps.h"
#include "fog_shaders/fullscreen_vs.h"

namespace mistveil::testing {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

constexpr UINT size = BoundScene::size;
constexpr float near_depth = 0.1f;  // ×100: 10 m, well inside a range of 30 m
constexpr float far_depth = 0.9f;   // 90 m, well past it
constexpr Rgba game_pixel{0, 255, 0, 128};
constexpr Rgba fog_pixel{255, 0, 0, 128};  // the fog's red, the frame's alpha kept

// Columns in the left half hold the near depth and the rest the far depth, so one frame tests both
// sides of the range.
bool near_half(UINT x) { return x < size / 2; }

// Each test draws one or more passes into a small scene of its own and reads the textures back.
// SetUp leaves a record that passes the guards, so a test changes just the fields it is about.
class WorldPass : public D3DTest {
protected:
    // One test also calls this by hand, once per case, so every field a test may alter is assigned
    // here again rather than left to the member initialisers.
    void SetUp() override {
        D3DTest::SetUp();
        scene = std::make_unique<BoundScene>(*this, device.Get());
        // The game's own shaders and input layout: objects distinct from the pass's.
        ASSERT_TRUE(SUCCEEDED(device->CreateVertexShader(fullscreen_vs_bytecode, sizeof fullscreen_vs_bytecode, nullptr,
                                                         scene->vertex_shader.GetAddressOf())));
        ASSERT_TRUE(SUCCEEDED(device->CreatePixelShader(depth_limit_ps_bytecode, sizeof depth_limit_ps_bytecode,
                                                        nullptr, scene->pixel_shader.GetAddressOf())));
        device->CreateInputLayout(nullptr, 0, fullscreen_vs_bytecode, sizeof fullscreen_vs_bytecode,
                                  scene->input_layout.GetAddressOf());
        ASSERT_TRUE(renderer.create(device.Get()));

        // Depth is measured along the view axis, so a corner texel at 0.1 lies up to 10 × √3 ≈
        // 17.3 m from the eye. That is still under the range less the edge, 20 m, so the whole
        // near half is expected without fog.
        upload<float>(scene->scene_depth.Get(), [](UINT x, UINT) { return near_half(x) ? near_depth : far_depth; });
        upload<Rgba>(scene->colour.Get(), [](UINT, UINT) { return game_pixel; });

        camera.position[0] = camera.position[1] = camera.position[2] = 0.0f;
        camera.direction[0] = 0.0f;
        camera.direction[1] = 0.0f;
        camera.direction[2] = 1.0f;
        camera.up[0] = 0.0f;
        camera.up[1] = 1.0f;
        camera.up[2] = 0.0f;
        camera.fov_y = 1.5707964f;  // both tangents 1
        camera.aspect = 1.0f;

        // The record's size matches the textures here, so the viewport covers every texel that the
        // helpers below compare.
        record.stage = stage_world;
        record.width = size;
        record.height = size;
        record.depth_scale = 100.0f;
        // This points at the fixture's own camera, so a later change to camera reaches the record
        // as well as the separate camera argument of draw_world.
        record.camera = &camera;
        record.context = context.Get();
        record.depth_view = scene->depth_view.Get();
        record.target_view = nullptr;

        // Pure red at full strength makes a fogged pixel differ from the green game pixel in two
        // channels. The time is 3.5 so that the constant buffer test can recognise it.
        params = FogParams{{0, 0, 0}, 30.0f, 10.0f, {1.0f, 0.0f, 0.0f}, 0.0f, 3.5f};
    }
    void TearDown() override { renderer.release(); }

    // Call this just before the draw. The state it binds is what the draw has to put back, and a
    // ContextState taken afterwards is the reference for the comparison.
    void bind_game_state() {
        scene->bind_saved_pieces(context.Get());
        scene->bind_depth_views_elsewhere(context.Get());
    }

    // Both read-backs return rows one after another without padding, so texel (x, y) is at y *
    // size + x.
    std::vector<float> depth() { return read_back<float>(scene->scene_depth.Get()); }
    std::vector<Rgba> frame() { return read_back<Rgba>(scene->colour.Get()); }

    // What the depth-limit draw leaves in texel (x, y): the exit of the ray
    // from the range sphere around the eye, in the texture's units, or less.
    float capped(UINT x, UINT y) const {
        // The + 0.5 takes the texel's centre, and y is flipped because texture rows run downwards
        // while the view's y runs up. With both tangents 1 these are also the ray's x and y at a
        // view depth of 1.
        const float ndc_x = 2.0f * (x + 0.5f) / size - 1.0f;
        const float ndc_y = 1.0f - 2.0f * (y + 0.5f) / size;
        // The ray (ndc_x, ndc_y, 1) meets the sphere at this view depth: 30 m in the middle of the
        // frame and 30 / √3 ≈ 17.3 m towards a corner.
        const float exit = params.range_m / std::sqrt(ndc_x * ndc_x + ndc_y * ndc_y + 1.0f);
        // The draw can lower a depth but not raise it. In the middle the far 0.9 becomes about
        // 0.3, while the near 0.1 stays even at the corners, where the exit is about 0.173.
        return std::min(near_half(x) ? near_depth : far_depth, exit / record.depth_scale);
    }

    // Held by pointer because each SetUp replaces it with a new scene on the current device, which
    // drops whatever an earlier draw left in the textures.
    std::unique_ptr<BoundScene> scene;
    FogRenderer renderer;
    CameraBlock camera{};
    StageRecord record{};
    FogParams params{};
};

// Compares every pixel with the colour of its half. A difference of 1 per channel is let through,
// for the rounding between shader floats and 8-bit colour.
void expect_frame(const std::vector<Rgba>& pixels, Rgba near_pixel, Rgba far_pixel) {
    int wrong = 0;
    for (UINT y = 0; y < size; ++y) {
        for (UINT x = 0; x < size; ++x) {
            const Rgba& expected = near_half(x) ? near_pixel : far_pixel;
            const Rgba& actual = pixels[y * size + x];
            for (int c = 0; c < 4; ++c) {
                // The counter rises for every wrong channel, but only the first five are printed,
                // so a wholly wrong frame doesn't flood the log.
                if (std::abs(int(actual[c]) - int(expected[c])) > 1 && wrong++ < 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << " is " << int(actual[c])
                                  << ", not " << int(expected[c]);
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(WorldPass, FogCoversWhatLiesPastTheRangeOnlyAndKeepsTheFramesAlpha) {
    bind_game_state();
    renderer.draw_world(record, camera, params);
    expect_frame(frame(), game_pixel, fog_pixel);
    // Without a target view the depth is only read.
    const std::vector<float> texels = depth();
    // Compared exactly, not within a tolerance: a draw that wrote the depth back, even with
    // rounding, would fail here.
    for (UINT i = 0; i < size * size; ++i) {
        ASSERT_EQ(texels[i], near_half(i % size) ? near_depth : far_depth) << "texel " << i;
    }
}

// The near half matters as much as the far one: its depths must come through unchanged, because
// the cap is a minimum.
TEST_F(WorldPass, ATargetViewCapsTheDepthAtTheRangeSpheresExit) {
    record.target_view = scene->depth_target_view.Get();
    bind_game_state();
    renderer.draw_world(record, camera, params);
    expect_frame(frame(), game_pixel, fog_pixel);  // the fog read the depth before the cap
    const std::vector<float> texels = depth();
    for (UINT y = 0; y < size; ++y) {
        for (UINT x = 0; x < size; ++x) {
            ASSERT_NEAR(texels[y * size + x], capped(x, y), 1e-5f) << "texel (" << x << ", " << y << ")";
        }
    }
}

TEST_F(WorldPass, TheContextReadsBackAsItWasWithAndWithoutATargetView) {
    for (const bool with_target : {false, true}) {
        record.target_view = with_target ? scene->depth_target_view.Get() : nullptr;
        // Bound again in each round, so that the second round doesn't start from what the first
        // one restored.
        bind_game_state();
        const ContextState before(context.Get());
        // These slots must be occupied before the draw. If they were empty, a pass that cleared
        // them would still compare equal.
        ASSERT_TRUE(before.pixel_resources[5] && before.pixel_resources[127] && before.vertex_resources[3] &&
                    before.vertex_resources[90]);
        renderer.draw_world(record, camera, params);
        SCOPED_TRACE(with_target ? "with a target view" : "without a target view");
        ContextState(context.Get()).expect_same_as(before);
    }
}

// Size, direction and position are moved off the fixture's values, so a row left at a default or
// taken from the wrong source shows up in the comparison.
TEST_F(WorldPass, AllSevenRowsReachTheConstantBuffer) {
    record.width = 48;  // a viewport smaller than the textures
    record.height = 40;
    camera.direction[0] = 3.0f;
    camera.position[1] = 2.0f;
    renderer.draw_world(record, camera, params);

    // The CPU can't map the pass's own buffer for reading, so its bytes go through a staging copy.
    // CopyResource needs equal sizes, hence the reused description, and a staging buffer must have
    // no bind flags.
    D3D11_BUFFER_DESC desc;
    renderer.constants->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ComPtr<ID3D11Buffer> staging;
    ASSERT_TRUE(SUCCEEDED(device->CreateBuffer(&desc, nullptr, staging.GetAddressOf())));
    context->CopyResource(staging.Get(), renderer.constants.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_TRUE(SUCCEEDED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped)));
    FogConstants uploaded;
    std::memcpy(&uploaded, mapped.pData, sizeof uploaded);
    context->Unmap(staging.Get(), 0);

    // The expected value comes from the same function and inputs, so the byte comparison tests the
    // upload, not the arithmetic. The dereference needs a usable view: (3, 0, 1) is neither zero
    // nor parallel to the up vector.
    const FogConstants expected = make_fog_constants(*camera_frame(camera), camera, record, params);
    EXPECT_EQ(0, std::memcmp(&uploaded, &expected, sizeof expected));
    // Literal values, so that a mistake shared by both sides of the comparison above doesn't go
    // unseen for these two fields.
    EXPECT_EQ(uploaded.viewport_size[0], 48.0f);
    EXPECT_EQ(uploaded.time_s, 3.5f);
}

// Each case spoils one thing and expects context, frame and depth to stay as they were.
TEST_F(WorldPass, AGuardFieldLeavesTheContextAlone) {
    // create is not called on this one, so it has no Direct3D objects to draw with.
    FogRenderer not_made;
    struct Case {
        const char* name;
        void (*arrange)(StageRecord&, CameraBlock&);
        bool made;
    };
    const Case cases[] = {
        {"width 0", [](StageRecord& r, CameraBlock&) { r.width = 0; }, true},
        {"height 0", [](StageRecord& r, CameraBlock&) { r.height = 0; }, true},
        {"no depth view", [](StageRecord& r, CameraBlock&) { r.depth_view = nullptr; }, true},
        {"objects not made", [](StageRecord&, CameraBlock&) {}, false},
        {"no view direction", [](StageRecord&, CameraBlock& c) { c.direction[2] = 0.0f; }, true},
        {"looking straight up",
         [](StageRecord&, CameraBlock& c) {
             // The direction (0, 5, 0) is parallel to the up vector (0, 1, 0), which leaves no
             // sideways axis to build the view from.
             c.direction[1] = 5.0f;
             c.direction[2] = 0.0f;
         },
         true},
    };
    for (const Case& c : cases) {
        // The previous case changed record and camera, so each one starts from a new fixture
        // state.
        SetUp();
        // With a target view set, a draw that slipped past its guard would change the depth too,
        // not just the colour.
        record.target_view = scene->depth_target_view.Get();
        c.arrange(record, camera);
        bind_game_state();
        // A second render target: restoring a captured state would unbind it.
        ID3D11RenderTargetView* targets[2] = {scene->colour_view.Get(), scene->second_colour_view.Get()};
        context->OMSetRenderTargets(2, targets, scene->depth_stencil_view.Get());
        const ContextState before(context.Get());
        (c.made ? renderer : not_made).draw_world(record, camera, params);
        SCOPED_TRACE(c.name);
        ContextState(context.Get()).expect_same_as(before);
        expect_frame(frame(), game_pixel, game_pixel);
        // This is the top right texel. A cap would have lowered it from 0.9 to somewhere near
        // 0.173, so one texel is enough to show that the depth draw didn't run.
        EXPECT_EQ(depth()[size - 1], far_depth);
        TearDown();
    }

    // The control: a record that passes the guards captures and restores, which
    // binds one render target, so the second one is gone.
    SetUp();
    bind_game_state();
    ID3D11RenderTargetView* targets[2] = {scene->colour_view.Get(), scene->second_colour_view.Get()};
    context->OMSetRenderTargets(2, targets, scene->depth_stencil_view.Get());
    renderer.draw_world(record, camera, params);
    // Without this control the cases above would prove little: it shows that a full pass really
    // does leave a trace in the second target slot.
    EXPECT_FALSE(ContextState(context.Get()).render_targets[1]);
}

}  // namespace
}  // namespace mistveil::testing

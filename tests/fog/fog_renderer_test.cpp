// FogRenderer's objects and the graphics set-up on Wine's real Direct3D 11.
#include "fog/fog_renderer_win32.h"

#include <cstring>

#include "d3d_fixture.h"
#include "tests/support/device_swap_chain.h"
#include "failing_device.h"
#include "tests/support/link_records.h"

namespace mistveil::testing {
namespace {

// Each test gets a fresh renderer of its own, while fog_renderer is the global one that the
// graphics set-up fills.
class Renderer : public D3DTest {
protected:
    // The global renderer outlives the test, so its objects are released here; otherwise they
    // would carry over into the next test along with the device they came from.
    void TearDown() override {
        renderer.release();
        fog_renderer.release();
    }
    FogRenderer renderer;
};

// Checks the flag and all nine objects, so a partly filled renderer is caught as well as a ready
// one.
void expect_nothing_held(const FogRenderer& r) {
    EXPECT_FALSE(r.ready);
    EXPECT_FALSE(r.vertex_shader || r.fog_shader || r.depth_shader || r.constants || r.fog_blend || r.depth_blend ||
                 r.depth_state || r.raster_state || r.no_mist_shader);
}

TEST_F(Renderer, CreateMakesEveryObjectWithItsDescription) {
    // Nothing is made to fail here; the wrapper serves to keep the depth-stencil description as
    // the renderer asked for it.
    FailingDevice recorded(device.Get(), 0);
    ASSERT_TRUE(renderer.create(&recorded));
    EXPECT_TRUE(renderer.ready);
    ASSERT_TRUE(renderer.vertex_shader && renderer.fog_shader && renderer.depth_shader && renderer.constants &&
                renderer.fog_blend && renderer.depth_blend && renderer.depth_state && renderer.raster_state &&
                renderer.no_mist_shader);
    EXPECT_NE(renderer.fog_shader.Get(), renderer.depth_shader.Get());
    EXPECT_NE(renderer.fog_shader.Get(), renderer.no_mist_shader.Get());
    // Mist 0, of either sign, draws the shader without the noise; any other mist the other.
    EXPECT_EQ(renderer.fog_shader_for(0.0f), renderer.no_mist_shader.Get());
    // Negative zero equals zero in a float comparison but has different bits, so a choice made by
    // bits would fail here.
    EXPECT_EQ(renderer.fog_shader_for(-0.0f), renderer.no_mist_shader.Get());
    // The literal rounds to the smallest positive float, which shows that the choice is made at
    // exactly zero and not below some small threshold.
    EXPECT_EQ(renderer.fog_shader_for(1e-45f), renderer.fog_shader.Get());
    EXPECT_EQ(renderer.fog_shader_for(0.35f), renderer.fog_shader.Get());

    D3D11_BUFFER_DESC buffer;
    renderer.constants->GetDesc(&buffer);
    // Direct3D 11 wants constant buffer sizes in multiples of 16 bytes; 112 is seven such rows.
    EXPECT_EQ(buffer.ByteWidth, 112u);
    // A dynamic buffer with CPU write access is what allows it to be mapped and rewritten between
    // draws.
    EXPECT_EQ(buffer.Usage, D3D11_USAGE_DYNAMIC);
    EXPECT_EQ(buffer.BindFlags, static_cast<UINT>(D3D11_BIND_CONSTANT_BUFFER));
    EXPECT_EQ(buffer.CPUAccessFlags, static_cast<UINT>(D3D11_CPU_ACCESS_WRITE));
    EXPECT_EQ(buffer.MiscFlags, 0u);
    EXPECT_EQ(buffer.StructureByteStride, 0u);

    struct BlendCase {
        ID3D11BlendState* state;
        D3D11_BLEND source, destination;
        D3D11_BLEND_OP operation;
        D3D11_BLEND source_alpha;
        D3D11_BLEND_OP alpha_operation;
        UINT8 write_mask;
    };
    // The fog blend mixes by source alpha: colour 0.8 at alpha 0.25 over 0.4 gives 0.2 + 0.3 =
    // 0.5. Its mask 7 is red, green and blue, so the target's alpha stays. The depth blend keeps
    // the smaller value, 30 over 50 leaving 30, and its mask 1 writes red alone; the factors play
    // no part in a minimum.
    const BlendCase blends[] = {
        {renderer.fog_blend.Get(), D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD,
         D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 7},
        {renderer.depth_blend.Get(), D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_MIN, D3D11_BLEND_ONE,
         D3D11_BLEND_OP_MIN, 1},
    };
    for (const BlendCase& c : blends) {
        D3D11_BLEND_DESC desc;
        c.state->GetDesc(&desc);
        EXPECT_FALSE(desc.AlphaToCoverageEnable);
        // With independent blending off, the first target's settings apply to all targets, so
        // checking entry 0 is enough.
        EXPECT_FALSE(desc.IndependentBlendEnable);
        const D3D11_RENDER_TARGET_BLEND_DESC& t = desc.RenderTarget[0];
        EXPECT_TRUE(t.BlendEnable);
        EXPECT_EQ(t.SrcBlend, c.source);
        EXPECT_EQ(t.DestBlend, c.destination);
        EXPECT_EQ(t.BlendOp, c.operation);
        EXPECT_EQ(t.SrcBlendAlpha, c.source_alpha);
        EXPECT_EQ(t.DestBlendAlpha, D3D11_BLEND_ONE);
        EXPECT_EQ(t.BlendOpAlpha, c.alpha_operation);
        EXPECT_EQ(t.RenderTargetWriteMask, c.write_mask);
    }

    D3D11_DEPTH_STENCIL_DESC depth;
    renderer.depth_state->GetDesc(&depth);
    EXPECT_FALSE(depth.DepthEnable);
    EXPECT_FALSE(depth.StencilEnable);
    // Wine hands back defaults for the fields of a disabled test, so the write
    // mask is checked as it was asked for.
    EXPECT_FALSE(recorded.depth_stencil_desc.DepthEnable);
    EXPECT_EQ(recorded.depth_stencil_desc.DepthWriteMask, D3D11_DEPTH_WRITE_MASK_ZERO);
    EXPECT_FALSE(recorded.depth_stencil_desc.StencilEnable);

    D3D11_RASTERIZER_DESC raster;
    renderer.raster_state->GetDesc(&raster);
    EXPECT_EQ(raster.FillMode, D3D11_FILL_SOLID);
    // Without culling, the winding of the drawn triangles does not matter.
    EXPECT_EQ(raster.CullMode, D3D11_CULL_NONE);
    EXPECT_FALSE(raster.FrontCounterClockwise);
    EXPECT_EQ(raster.DepthBias, 0);
    EXPECT_EQ(raster.DepthBiasClamp, 0.0f);
    EXPECT_EQ(raster.SlopeScaledDepthBias, 0.0f);
    EXPECT_TRUE(raster.DepthClipEnable);
    EXPECT_FALSE(raster.ScissorEnable);
    EXPECT_FALSE(raster.MultisampleEnable);
    EXPECT_FALSE(raster.AntialiasedLineEnable);
}

// Fails each of the nine creations in turn, using the same renderer throughout, so every round
// also shows that a failed create leaves it fit for another try.
TEST_F(Renderer, CreateMakesTheObjectsInOrderAndStopsAtTheFirstFailure) {
    for (int fail_at = 1; fail_at <= 9; ++fail_at) {
        FailingDevice failing(device.Get(), fail_at);
        EXPECT_FALSE(renderer.create(&failing)) << fail_at;
        // Equality means that nothing more was asked for after the failure.
        EXPECT_EQ(failing.creations, fail_at);
        expect_nothing_held(renderer);
        // What was made before the failure is released again: only the device's copy is left.
        ASSERT_EQ(failing.made.size(), static_cast<std::size_t>(fail_at - 1));
        // Only the first four objects, three shaders and the buffer, have their references
        // counted. Those after them are state objects, and Direct3D may return one shared object
        // for equal descriptions, so their counts can include references held elsewhere.
        for (std::size_t i = 0; i < 4 && i < failing.made.size(); ++i) {
            EXPECT_EQ(references(failing.made[i].Get()), 1u) << "object " << i << " failing at " << fail_at;
        }
    }
    FailingDevice never(device.Get(), 0);
    EXPECT_TRUE(renderer.create(&never));
    EXPECT_EQ(never.creations, 9);
    // The shader without noise comes last, after the states, so it is creation 9 and not next to
    // the other pixel shaders. Changing the order in create() means changing this list.
    IUnknown* const in_order[] = {
        renderer.vertex_shader.Get(), renderer.fog_shader.Get(),   renderer.depth_shader.Get(),
        renderer.constants.Get(),     renderer.fog_blend.Get(),    renderer.depth_blend.Get(),
        renderer.depth_state.Get(),   renderer.raster_state.Get(), renderer.no_mist_shader.Get()};
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(never.made[i].Get(), in_order[i]) << i;
    }
}

TEST_F(Renderer, CreateOnAReadyRendererReleasesTheOldSetFirst) {
    ASSERT_TRUE(renderer.create(device.Get()));
    // The copies keep the old objects alive through the second create, so a new object cannot
    // reuse an old address and the comparisons below mean something.
    const ComPtr<ID3D11VertexShader> old_vertex = renderer.vertex_shader;
    const ComPtr<ID3D11PixelShader> old_fog = renderer.fog_shader;
    const ComPtr<ID3D11Buffer> old_constants = renderer.constants;
    ASSERT_TRUE(renderer.create(device.Get()));
    EXPECT_TRUE(renderer.ready);
    EXPECT_NE(renderer.vertex_shader.Get(), old_vertex.Get());
    EXPECT_NE(renderer.fog_shader.Get(), old_fog.Get());
    EXPECT_NE(renderer.constants.Get(), old_constants.Get());
    // A count of 1 shows that the renderer let go of its old set rather than just overwriting the
    // pointers.
    EXPECT_EQ(references(old_vertex.Get()), 1u);  // only this test's copy
    EXPECT_EQ(references(old_fog.Get()), 1u);
    EXPECT_EQ(references(old_constants.Get()), 1u);
}

TEST_F(Renderer, ReleaseDropsEverythingAndIsHarmlessWhenNothingIsHeld) {
    FogRenderer never_made;
    never_made.release();
    expect_nothing_held(never_made);

    ASSERT_TRUE(renderer.create(device.Get()));
    // These copies let the counts be read after the release, when the renderer's own pointers are
    // null.
    const ComPtr<ID3D11PixelShader> depth_shader = renderer.depth_shader;
    const ComPtr<ID3D11Buffer> constants = renderer.constants;
    renderer.release();
    expect_nothing_held(renderer);
    EXPECT_EQ(references(depth_shader.Get()), 1u);
    EXPECT_EQ(references(constants.Get()), 1u);
    // The second release finds the pointers already cleared and must not drop a reference twice.
    renderer.release();
    expect_nothing_held(renderer);
}

// Drives the set-up through the global direct3d_world_fog, whose objects end up in fog_renderer,
// and collects the log lines in the recording host.
class GraphicsSetUp : public Renderer {
protected:
    void SetUp() override {
        Renderer::SetUp();
        host.api.swap_chain = nullptr;
    }
    // As the shell's pre-render update hands it over: the host's swap chain and log.
    void setup_graphics() { direct3d_world_fog.setup(host.api.swap_chain, &log_warning); }
    RecordingHost host;
};

const char* const setup_warning = "The fog's shaders and states could not be made, so no fog is drawn.";

// Getting the device from a swap chain hands over a reference. The wrapper's count is 1 before the
// set-up and must be 1 after it, though the objects made from the device are still held.
TEST_F(GraphicsSetUp, MakesTheObjectsWithTheSwapChainsDeviceAndKeepsNoDeviceReference) {
    FailingDevice counted(device.Get(), 0);
    DeviceSwapChain swap_chain(&counted);
    host.api.swap_chain = static_cast<IDXGISwapChain*>(&swap_chain);
    setup_graphics();
    EXPECT_TRUE(direct3d_world_fog.objects_ready());
    EXPECT_EQ(counted.creations, 9);
    EXPECT_EQ(counted.reference_count(), 1u);
    EXPECT_TRUE(host.lines.empty());
    direct3d_world_fog.release();
    EXPECT_FALSE(direct3d_world_fog.objects_ready());
}

// The third creation is the depth shader, so two objects already exist and have to be released.
// The device reference must be given back on this path too.
TEST_F(GraphicsSetUp, AFailedThirdCreationLogsOnceAndLeavesNothing) {
    FailingDevice failing(device.Get(), 3);
    DeviceSwapChain swap_chain(&failing);
    host.api.swap_chain = static_cast<IDXGISwapChain*>(&swap_chain);
    setup_graphics();
    EXPECT_FALSE(direct3d_world_fog.objects_ready());
    expect_nothing_held(fog_renderer);
    ASSERT_EQ(failing.made.size(), 2u);
    EXPECT_EQ(references(failing.made[0].Get()), 1u);  // the vertex shader, released again
    EXPECT_EQ(references(failing.made[1].Get()), 1u);  // the fog shader
    EXPECT_EQ(failing.reference_count(), 1u);
    // One line stands for the whole failed set-up, not one for each object that is absent.
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0].level, 2);
    EXPECT_EQ(host.lines[0].channel, "Mistveil");
    EXPECT_EQ(host.lines[0].message, setup_warning);
}

// Covers two ways of having no device: a swap chain without one, and no swap chain at all. Neither
// is logged, unlike a creation that fails.
TEST_F(GraphicsSetUp, NoDeviceFromTheSwapChainIsSilent) {
    DeviceSwapChain swap_chain(nullptr);
    host.api.swap_chain = static_cast<IDXGISwapChain*>(&swap_chain);
    setup_graphics();
    // The device is asked for once, with no second attempt within the same set-up.
    EXPECT_EQ(swap_chain.device_queries, 1);
    EXPECT_FALSE(direct3d_world_fog.objects_ready());
    EXPECT_TRUE(host.lines.empty());

    host.api.swap_chain = nullptr;  // a host that offers none
    setup_graphics();
    EXPECT_FALSE(direct3d_world_fog.objects_ready());
    EXPECT_TRUE(host.lines.empty());
}

}  // namespace
}  // namespace mistveil::testing

// PipelineStateBlock on Wine's real Direct3D 11: what it saves comes back,
// and every reference it took is given back.
#include "fog/pipeline_state_block_win32.h"

#include "bound_scene.h"
#include "context_state.h"

namespace mistveil::testing {
namespace {

class StateBlock : public D3DTest {
protected:
    void SetUp() override {
        D3DTest::SetUp();
        // The scene is built from the device, so the base class has to be set up first.
        scene = std::make_unique<BoundScene>(*this, device.Get());
    }
    std::unique_ptr<BoundScene> scene;
};

void expect_empty(const PipelineStateBlock& block) {
    EXPECT_FALSE(block.render_target || block.depth_stencil || block.input_layout || block.vertex_buffers[0] ||
                 block.vertex_buffers[1] || block.index_buffer || block.vertex_shader || block.pixel_shader ||
                 block.vertex_constants || block.pixel_constants || block.pixel_resources[0] ||
                 block.pixel_resources[1] || block.pixel_resources[2] || block.pixel_sampler || block.blend_state ||
                 block.depth_stencil_state || block.rasterizer_state);
    // The counts go back to 16, not 0: Direct3D 11 allows 16 viewports and scissor rectangles, and
    // its getters read the count as the room in the array before they overwrite it. With 0 a later
    // capture would fetch none.
    EXPECT_EQ(block.viewport_count, 16u);
    EXPECT_EQ(block.scissor_count, 16u);
    EXPECT_EQ(block.sample_mask, 0u);
    EXPECT_EQ(block.stencil_ref, 0u);
    EXPECT_EQ(block.topology, D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED);
}

TEST_F(StateBlock, RestoreBindsEverythingItCapturedAfterTheContextWasCleared) {
    scene->bind_saved_pieces(context.Get());
    const ContextState before(context.Get());
    // Stops early if the scene did not bind these, as the comparison at the end would then prove
    // little. The two counts differ, so mixing them up would show.
    ASSERT_EQ(before.viewport_count, 3u);
    ASSERT_EQ(before.scissor_count, 2u);

    PipelineStateBlock block;
    block.capture(context.Get());
    EXPECT_EQ(block.viewport_count, 3u);
    EXPECT_EQ(block.scissor_count, 2u);
    EXPECT_EQ(block.stencil_ref, 7u);
    EXPECT_EQ(block.sample_mask, 0x0F0Fu);
    EXPECT_EQ(block.vertex_strides[1], 20u);
    EXPECT_EQ(block.index_offset, 6u);
    // Unbinds everything, so whatever matches afterwards was put there by restore and not merely
    // left alone.
    context->ClearState();
    block.restore(context.Get());

    ContextState(context.Get()).expect_same_as(before);
    expect_empty(block);
}

// Here the context holds other values instead of none, so restore has to replace them. Three
// viewports must return where one was set, and the depth-stencil view where the pass bound null.
TEST_F(StateBlock, RestoreOverwritesWhatThePassBoundInBetween) {
    scene->bind_saved_pieces(context.Get());
    const ContextState before(context.Get());
    PipelineStateBlock block;
    block.capture(context.Get());

    // What a pass typically does in between.
    const D3D11_VIEWPORT one{0, 0, 10, 10, 0, 1};
    context->RSSetViewports(1, &one);
    context->RSSetState(nullptr);
    context->OMSetDepthStencilState(nullptr, 0);
    context->OMSetBlendState(nullptr, nullptr, 0xffffffff);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    ID3D11ShaderResourceView* depth = scene->depth_view.Get();
    context->PSSetShaderResources(0, 1, &depth);
    ID3D11Buffer* none = nullptr;
    context->PSSetConstantBuffers(0, 1, &none);
    ID3D11RenderTargetView* target = scene->second_colour_view.Get();
    context->OMSetRenderTargets(1, &target, nullptr);
    block.restore(context.Get());

    ContextState(context.Get()).expect_same_as(before);
}

TEST_F(StateBlock, EveryReferenceTakenIsGivenBack) {
    scene->bind_saved_pieces(context.Get());
    IUnknown* const held[] = {scene->colour_view.Get(),
                              scene->depth_stencil_view.Get(),
                              scene->vertex_buffers[0].Get(),
                              scene->vertex_buffers[1].Get(),
                              scene->index_buffer.Get(),
                              scene->vertex_constants.Get(),
                              scene->pixel_constants.Get(),
                              scene->other_view.Get(),
                              scene->depth_view.Get(),
                              scene->sampler.Get(),
                              scene->blend.Get(),
                              scene->depth_state.Get(),
                              scene->raster.Get()};
    // Counted after the scene is bound, so the context's own references are already included and
    // any change comes from the block.
    ULONG counts[std::size(held)];
    for (std::size_t i = 0; i < std::size(held); ++i) {
        counts[i] = references(held[i]);
    }
    {
        PipelineStateBlock block;
        block.capture(context.Get());
        for (std::size_t i = 0; i < std::size(held); ++i) {
            // The context's getters add a reference to each object they return, so a captured
            // object stands exactly one higher.
            EXPECT_EQ(references(held[i]), counts[i] + 1) << "object " << i << " while captured";
        }
        block.restore(context.Get());
        for (std::size_t i = 0; i < std::size(held); ++i) {
            EXPECT_EQ(references(held[i]), counts[i]) << "object " << i << " after restore";
        }
    }
    for (std::size_t i = 0; i < std::size(held); ++i) {
        // The block has left its scope by now. A count below the start would mean that its
        // destructor released again what restore had already given back.
        EXPECT_EQ(references(held[i]), counts[i]) << "object " << i << " after the block is gone";
    }
}

// Nothing bound is a state to restore as well. The scene is bound after the capture, so restore
// has to unbind it by setting null objects and zero viewports; skipping empty entries would leave
// the scene's pieces in place.
TEST_F(StateBlock, ACapturedEmptyContextRestoresEmpty) {
    context->ClearState();
    const ContextState before(context.Get());
    PipelineStateBlock block;
    block.capture(context.Get());
    EXPECT_EQ(block.viewport_count, 0u);
    scene->bind_saved_pieces(context.Get());
    block.restore(context.Get());
    ContextState(context.Get()).expect_same_as(before);
}

}  // namespace
}  // namespace mistveil::testing

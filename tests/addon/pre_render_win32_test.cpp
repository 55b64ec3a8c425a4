// The pre-render update with the real Direct3D layer: the graphics set-up on
// the first frame, through the host's swap chain.
#include <windows.h>

#include <d3d11.h>
#include <dxgi.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include "addon/graphics.h"
#include "addon/pre_render.h"
#include "depth_hiding/shared_reach.h"
#include "fog/fog_renderer_win32.h"
#include "tests/support/link_records.h"
#include "stagehand/slots.h"
#include "tests/support/device_swap_chain.h"

namespace mistveil::testing {
namespace {

using Microsoft::WRL::ComPtr;

bool reach_valid() { return read_reach().valid; }

GraphicsState state() { return graphics_handshake.state(); }

// Fixture that lets pre_render() run against the real Direct3D layer while the host, its slot
// table and the link records are plain test objects. The globals that pre_render() reads are
// pointed at the members below, so they are valid only between SetUp and TearDown.
class PreRenderOnWindows : public ::testing::Test {
protected:
    void SetUp() override {
        world_fog = direct3d_world_fog;
        graphics_handshake.finish([] {});  // as an unload leaves it
        table.host_version = stagehand_protocol_version;
        table.oldest_client_version = stagehand_protocol_version;
        slot_view = &table;
        own_slot = &table.slots[0];
        mumble_link = links.mumble.data();
        host_link = links.host.data();
    }
    void TearDown() override {
        // The objects have to be released explicitly, because the request handed to finish() below
        // is empty and would free nothing.
        direct3d_world_fog.release();
        graphics_handshake.finish([] {});  // as an unload leaves it
        // These pointers lead into members of the fixture, which is destroyed after each test, so
        // they must not outlive it.
        slot_view = nullptr;
        own_slot = nullptr;
        mumble_link = nullptr;
        host_link = nullptr;
    }

    RecordingHost host;
    SlotTable table{};
    LinkRecords links;
};

TEST_F(PreRenderOnWindows, NoDeviceOnTheFirstFrameMeansNoFogForTheRestOfTheLoad) {
    DeviceSwapChain swap_chain(nullptr);
    // The cast picks the IDXGISwapChain base, the same interface pointer that ComPtr::Get()
    // supplies in the test with the real swap chain.
    host.api.swap_chain = static_cast<IDXGISwapChain*>(&swap_chain);
    for (int frame = 0; frame < 3; ++frame) {
        pre_render();
    }
    EXPECT_EQ(swap_chain.device_queries, 1);  // tried once, never again
    // The state is made although no object exists: it records that the set-up has run, not that it
    // succeeded. That is why the second and third frames ask for no device.
    EXPECT_EQ(state(), GraphicsState::made);
    EXPECT_FALSE(direct3d_world_fog.objects_ready());
    EXPECT_TRUE(host.lines.empty());
    EXPECT_TRUE(frame_snapshot.active);
    EXPECT_FALSE(reach_valid());  // no name is hidden without the world fog
}

// A hidden window with a real swap chain, as the game has.
class RealSwapChain {
public:
    RealSwapChain() {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = DefWindowProcW;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"MistveilPreRenderTest";
        RegisterClassW(&window_class);
        // Without WS_VISIBLE in the style the window stays hidden, yet it still gives the swap
        // chain a valid output window.
        window = CreateWindowExW(0, window_class.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                                 nullptr, window_class.hInstance, nullptr);
        DXGI_SWAP_CHAIN_DESC desc{};
        desc.BufferCount = 1;
        desc.BufferDesc.Width = 64;
        desc.BufferDesc.Height = 64;
        desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.OutputWindow = window;
        // A sample count of zero, as the cleared structure has it, is not valid; 1 means no
        // multisampling.
        desc.SampleDesc.Count = 1;
        desc.Windowed = TRUE;
        // The result is stored for the test to check, since a GoogleTest ASSERT cannot be used in
        // a constructor.
        result =
            D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                          &desc, swap_chain.GetAddressOf(), device.GetAddressOf(), nullptr, nullptr);
    }
    ~RealSwapChain() {
        // The swap chain presents into the window, so it is let go before the window is destroyed.
        swap_chain.Reset();
        device.Reset();
        if (window != nullptr) {
            DestroyWindow(window);
        }
    }

    HWND window = nullptr;
    HRESULT result = E_FAIL;
    ComPtr<IDXGISwapChain> swap_chain;
    ComPtr<ID3D11Device> device;
};

TEST_F(PreRenderOnWindows, TheFirstFrameMakesTheObjectsWithTheGamesDeviceAndANewLoadMakesThemAgain) {
    RealSwapChain game;
    // Without a device the rest would prove nothing, so the test stops here and prints the HRESULT
    // in hexadecimal.
    ASSERT_TRUE(SUCCEEDED(game.result)) << std::hex << game.result;
    host.api.swap_chain = game.swap_chain.Get();

    pre_render();
    EXPECT_EQ(state(), GraphicsState::made);
    EXPECT_TRUE(direct3d_world_fog.objects_ready());
    EXPECT_TRUE(reach_valid());
    EXPECT_TRUE(host.lines.empty());

    // Unload with no frame to run the release: the unloading thread does it.
    const ReleaseRequest request = [] { direct3d_world_fog.release(); };
    graphics_handshake.finish(request);
    EXPECT_FALSE(direct3d_world_fog.objects_ready());
    // Being back at none is what lets the next pre_render() run the set-up again; in the state
    // made it would be skipped.
    EXPECT_EQ(state(), GraphicsState::none);

    // The next load's first frame.
    pre_render();
    EXPECT_TRUE(direct3d_world_fog.objects_ready());
    EXPECT_TRUE(reach_valid());
}

}  // namespace
}  // namespace mistveil::testing

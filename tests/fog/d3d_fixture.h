// A real Direct3D 11 device (Wine's, under Xvfb) and the few resources the
// fog tests draw with and read back.
#pragma once

#include <d3d11.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/d3d_resources.h"

namespace mistveil::testing {

using Microsoft::WRL::ComPtr;

// The reference count of `object` now, without changing it.
inline ULONG references(IUnknown* object) {
    // Release returns the count after its decrement, which is the count before this AddRef. An
    // object with 2 references goes to 3 and back, and 2 is returned.
    object->AddRef();
    return object->Release();
}

// Gives each test its own device and immediate context, created in SetUp, with helpers that make
// resources on that device and move texels to and from them. The creation helpers report a failure
// without stopping the test and return an empty pointer. upload and read_back go through the
// immediate context and share one layout, in which texel (x, y) is element y * width + x.
class D3DTest : public ::testing::Test {
public:
    void SetUp() override {
        // Tried in order, so 10_0 is used only where 11_0 is not available.
        const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
        const HRESULT hr =
            D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 2, D3D11_SDK_VERSION,
                              device.ReleaseAndGetAddressOf(), nullptr, context.ReleaseAndGetAddressOf());
        // A fatal failure in SetUp makes gtest skip the test body, so tests need not check the
        // device themselves.
        ASSERT_TRUE(SUCCEEDED(hr)) << "D3D11CreateDevice failed: 0x" << std::hex << hr;
    }

    ComPtr<ID3D11Texture2D> texture(UINT width, UINT height, DXGI_FORMAT format, UINT bind) {
        ComPtr<ID3D11Texture2D> result = make_texture(device.Get(), width, height, format, bind);
        EXPECT_TRUE(result) << "no texture";
        return result;
    }

    ComPtr<ID3D11RenderTargetView> target_view(ID3D11Resource* resource) {
        ComPtr<ID3D11RenderTargetView> view;
        EXPECT_TRUE(SUCCEEDED(device->CreateRenderTargetView(resource, nullptr, view.GetAddressOf())));
        return view;
    }

    ComPtr<ID3D11ShaderResourceView> resource_view(ID3D11Resource* resource) {
        ComPtr<ID3D11ShaderResourceView> view;
        EXPECT_TRUE(SUCCEEDED(device->CreateShaderResourceView(resource, nullptr, view.GetAddressOf())));
        return view;
    }

    // The contents start undefined, as no initial data is given. Constant buffers need a size that
    // is a multiple of 16.
    ComPtr<ID3D11Buffer> buffer(UINT size, UINT bind) {
        D3D11_BUFFER_DESC desc{};
        desc.ByteWidth = size;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = bind;
        ComPtr<ID3D11Buffer> result;
        EXPECT_TRUE(SUCCEEDED(device->CreateBuffer(&desc, nullptr, result.GetAddressOf())));
        return result;
    }

    // Fills every texel of a texture of 4-byte texels with `texel(x, y)`.
    template <class Texel, class Fill>
    void upload(ID3D11Texture2D* target, Fill texel) {
        // The row pitch below is computed as 4 bytes per texel, so another texel size would shear
        // or overrun the rows.
        static_assert(sizeof(Texel) == 4);
        D3D11_TEXTURE2D_DESC desc;
        target->GetDesc(&desc);
        std::vector<Texel> data(desc.Width * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y) {
            for (UINT x = 0; x < desc.Width; ++x) {
                data[y * desc.Width + x] = texel(x, y);
            }
        }
        // The data is copied during the call, so the local vector may go away afterwards. Only
        // subresource 0 is written.
        context->UpdateSubresource(target, 0, nullptr, data.data(), desc.Width * 4, 0);
    }

    // Every texel of a texture of 4-byte texels, row by row.
    template <class Texel>
    std::vector<Texel> read_back(ID3D11Texture2D* source) {
        static_assert(sizeof(Texel) == 4);
        D3D11_TEXTURE2D_DESC desc;
        source->GetDesc(&desc);
        desc.Usage = D3D11_USAGE_STAGING;
        // Staging textures may not have bind flags, so those of the source are dropped; size and
        // format must stay the same for CopyResource.
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        ComPtr<ID3D11Texture2D> staging;
        // Sized and zeroed before anything can fail, so a caller can still index the result after
        // a reported failure.
        std::vector<Texel> texels(desc.Width * desc.Height);
        if (FAILED(device->CreateTexture2D(&desc, nullptr, staging.GetAddressOf()))) {
            ADD_FAILURE() << "no staging texture";
            return texels;
        }
        context->CopyResource(staging.Get(), source);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        if (FAILED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) {
            ADD_FAILURE() << "staging map failed";
            return texels;
        }
        for (UINT y = 0; y < desc.Height; ++y) {
            // Rows are copied one at a time because RowPitch may be larger than the texels need.
            // At width 64 a row holds 256 bytes of texels, and any padding after them is skipped.
            std::memcpy(&texels[y * desc.Width], static_cast<const unsigned char*>(mapped.pData) + y * mapped.RowPitch,
                        desc.Width * 4);
        }
        context->Unmap(staging.Get(), 0);
        return texels;
    }

    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
};

}  // namespace mistveil::testing

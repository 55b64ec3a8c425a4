// Plain Direct3D 11 resources for the fog's tests and benchmark.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

namespace mistveil::testing {

// A single-sampled 2-D texture of one mip level, as the fog's tests make them.
inline D3D11_TEXTURE2D_DESC texture_desc(UINT width, UINT height, DXGI_FORMAT format, D3D11_USAGE usage, UINT bind) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = usage;
    desc.BindFlags = bind;
    return desc;
}

// Such a texture of default usage; null when the device refuses it.
inline Microsoft::WRL::ComPtr<ID3D11Texture2D> make_texture(ID3D11Device* device, UINT width, UINT height,
                                                            DXGI_FORMAT format, UINT bind) {
    const D3D11_TEXTURE2D_DESC desc = texture_desc(width, height, format, D3D11_USAGE_DEFAULT, bind);
    Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
    device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf());
    return texture;
}

}  // namespace mistveil::testing

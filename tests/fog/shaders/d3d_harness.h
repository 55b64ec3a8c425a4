// A Direct3D 11 device that draws the shipped fog shaders into small float
// targets and reads them back: the real pipeline, with nothing of the addon's.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fog/shaders/reference.h"

namespace mistveil::fog_test {

using fog_reference::Float4;
using fog_reference::ShaderConstants;
using Microsoft::WRL::ComPtr;

class Harness {
public:
    // Empty `error` when the device and the three shaders were made.
    Harness();
    const std::string& error() const { return error_; }

    // The fog shader over a width × height RGBA float target: one Float4 a pixel, row by row.
    std::vector<Float4> draw_fog(const ShaderConstants& constants, const fog_reference::DepthImage& depth,
                                 unsigned width, unsigned height);
    // The depth-limit shader over a width × height R32 float target.
    std::vector<float> draw_depth_limit(const ShaderConstants& constants, unsigned width, unsigned height);
    // The vertex shader's positions for vertex ids 0 .. count-1, by stream output.
    std::vector<Float4> vertex_positions(unsigned count);

    // A render target's format and its texels before a draw, row by row, packed.
    struct Target {
        DXGI_FORMAT format;
        unsigned width, height, texel_bytes;
        std::vector<std::uint8_t> texels;
    };
    // `shader`, with the fog's depth texture, drawn over `target` with `blend`
    // (null: none): the target's texels afterwards.
    std::vector<std::uint8_t> draw_over(ID3D11PixelShader* shader, ID3D11BlendState* blend,
                                        const ShaderConstants& constants, const fog_reference::DepthImage& depth,
                                        const Target& target);
    ID3D11Device* device() const { return device_.Get(); }

private:
    ComPtr<ID3D11Texture2D> target(unsigned width, unsigned height, DXGI_FORMAT format,
                                   ComPtr<ID3D11RenderTargetView>& view);
    template <typename T>
    std::vector<T> read_back(ID3D11Resource* resource, unsigned width, unsigned height);
    std::vector<std::uint8_t> read_back_bytes(ID3D11Resource* resource, unsigned row_bytes, unsigned height);
    ComPtr<ID3D11ShaderResourceView> depth_view(const fog_reference::DepthImage& depth);
    void draw(ID3D11PixelShader* shader, const ShaderConstants& constants, ID3D11ShaderResourceView* depth,
              ID3D11RenderTargetView* target, unsigned width, unsigned height, ID3D11BlendState* blend = nullptr);

    std::string error_;
    ComPtr<ID3D11Device> device_;
    ComPtr<ID3D11DeviceContext> context_;
    ComPtr<ID3D11VertexShader> vertex_shader_;
    ComPtr<ID3D11PixelShader> fog_shader_;
    ComPtr<ID3D11PixelShader> depth_shader_;
    ComPtr<ID3D11Buffer> constants_;
    ComPtr<ID3D11RasterizerState> raster_;
};

}  // namespace mistveil::fog_test

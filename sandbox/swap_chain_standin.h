// Swap chains that the host may offer the addon in place of the game's own,
// for the failure paths: one whose device cannot be had, and one whose device
// refuses to make an object. Everything else goes to the real swap chain and
// device.
#pragma once

#include <d3d11.h>
#include <dxgi.h>

#include <atomic>

namespace mistveil::sandbox {

// Chooses which failure the addon meets. SwapChainStandIn::GetDevice() branches on no_device and
// failing_device alone; with the other values it asks the real swap chain.
enum class SwapChainOffer {
    real,            // the game's swap chain itself
    no_device,       // GetDevice fails
    failing_device,  // the device fails its `failing_creation`-th object creation
    none,            // no swap chain at all (a null member)
};

class SwapChainStandIn;

// An ID3D11Device that forwards to the real one and fails one creation call.
class FailingDevice final : public ID3D11Device {
public:
    // Keeps the pointer without AddRef, so the real device must outlive this object.
    // failing_creation counts from 1: with 3, the first two creations reach the real device, the
    // third fails and the fourth reaches it again. 0 matches no call, which gives a device that
    // just counts.
    FailingDevice(ID3D11Device* real, int failing_creation) : real_(real), failing_creation_(failing_creation) {}
    // Includes the creation that failed, so a set-up that stops at the third call leaves 3 here. A
    // value below failing_creation means the failure was not reached.
    int creations() const { return creations_; }
    // References taken through this object and not yet released. The count starts at 0, so a value
    // above 0 once the addon has let go is a reference it kept.
    ULONG references() const { return references_; }

    // Answers for ID3D11Device and IUnknown with this object and passes other interfaces to the
    // real device, so a caller that asks for one of those leaves the counting behind.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // Reaching 0 frees nothing: inside SwapChainStandIn this object is a plain member and lives as
    // long as its owner.
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }

    // From here to CreateDeferredContext each method takes one number from a shared count,
    // whatever kind of object it makes. A buffer, a texture and a view made in that order use 1, 2
    // and 3, so failing_creation 3 fails the view.
    HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                           ID3D11Buffer** out) override;
    HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                              ID3D11Texture1D** out) override;
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                              ID3D11Texture2D** out) override;
    HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                              ID3D11Texture3D** out) override;
    HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* resource,
                                                       const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                       ID3D11ShaderResourceView** out) override;
    HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource* resource,
                                                        const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                                        ID3D11UnorderedAccessView** out) override;
    HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* resource,
                                                     const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                     ID3D11RenderTargetView** out) override;
    HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource* resource,
                                                     const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                                     ID3D11DepthStencilView** out) override;
    HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                                                SIZE_T length, ID3D11InputLayout** out) override;
    // The number is taken before the real device looks at the bytecode, so a shader that it would
    // refuse still uses one up.
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                                 ID3D11VertexShader** out) override;
    HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                                   ID3D11GeometryShader** out) override;
    HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput(const void* code, SIZE_T length,
                                                                   const D3D11_SO_DECLARATION_ENTRY* entries,
                                                                   UINT entry_count, const UINT* strides,
                                                                   UINT stride_count, UINT rasterized_stream,
                                                                   ID3D11ClassLinkage* linkage,
                                                                   ID3D11GeometryShader** out) override;
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                                ID3D11PixelShader** out) override;
    HRESULT STDMETHODCALLTYPE CreateHullShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                               ID3D11HullShader** out) override;
    HRESULT STDMETHODCALLTYPE CreateDomainShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                                 ID3D11DomainShader** out) override;
    HRESULT STDMETHODCALLTYPE CreateComputeShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                                  ID3D11ComputeShader** out) override;
    HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage** out) override;
    HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** out) override;
    HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                                      ID3D11DepthStencilState** out) override;
    HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                                    ID3D11RasterizerState** out) override;
    HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** out) override;
    HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** out) override;
    HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC* desc, ID3D11Predicate** out) override;
    HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC* desc, ID3D11Counter** out) override;
    HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT flags, ID3D11DeviceContext** out) override;
    // From here on nothing is counted: shared resources, capability queries, private data and the
    // immediate context go straight to the real device.
    HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE resource, REFIID riid, void** out) override;
    HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT format, UINT* support) override;
    HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT samples, UINT* levels) override;
    void STDMETHODCALLTYPE CheckCounterInfo(D3D11_COUNTER_INFO* info) override;
    HRESULT STDMETHODCALLTYPE CheckCounter(const D3D11_COUNTER_DESC* desc, D3D11_COUNTER_TYPE* type, UINT* active,
                                           LPSTR name, UINT* name_length, LPSTR units, UINT* units_length,
                                           LPSTR description, UINT* description_length) override;
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT size) override;
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) override;
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) override;
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* data) override;
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override;
    UINT STDMETHODCALLTYPE GetCreationFlags() override;
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override;
    // Hands out the real device's own context, whose GetDevice() names the real device, so objects
    // created by that route escape the count.
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** out) override;
    HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT flags) override;
    UINT STDMETHODCALLTYPE GetExceptionMode() override;

private:
    // Advances the count each time it is called, so a creation must call it exactly once.
    bool this_creation_fails();

    // Borrowed: AddRef() and Release() on this object do not touch the real device's reference
    // count.
    ID3D11Device* real_;
    int failing_creation_;
    // Creation calls so far. It is not reset, so the planted failure happens once in the life of
    // the object.
    int creations_ = 0;
    // Starts at 0 since nobody holds the device until QueryInterface() hands it out. Atomic, so
    // that references may be taken and dropped on several threads.
    std::atomic<ULONG> references_{0};
};

// An IDXGISwapChain that forwards to the real one except for GetDevice.
class SwapChainStandIn final : public IDXGISwapChain {
public:
    // The inner device is built for every offer, but GetDevice() hands it out only for
    // failing_device. Both pointers are borrowed and must outlive this object. device should be
    // the one that real was made on, because views of the real back buffer are created through it.
    SwapChainStandIn(IDXGISwapChain* real, ID3D11Device* device, SwapChainOffer offer, int failing_creation = 3);
    // Gives access to the counters after a run, to learn how many creations were tried and whether
    // references are left.
    FailingDevice& failing_device() { return device_; }

    // Knows only IDXGISwapChain and its bases; unlike the device, it does not fall back on the
    // real object for other interfaces.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // Only counts; the owner destroys the object, whatever the count says.
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) override;
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* object) override;
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    // The one method whose answer depends on the offer.
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override;
    HRESULT STDMETHODCALLTYPE Present(UINT interval, UINT flags) override;
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT index, REFIID riid, void** surface) override;
    HRESULT STDMETHODCALLTYPE SetFullscreenState(WINBOOL fullscreen, IDXGIOutput* target) override;
    HRESULT STDMETHODCALLTYPE GetFullscreenState(WINBOOL* fullscreen, IDXGIOutput** target) override;
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format,
                                            UINT flags) override;
    HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC* mode) override;
    HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput** output) override;
    HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS* stats) override;
    HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT* count) override;

private:
    IDXGISwapChain* real_;
    SwapChainOffer offer_;
    FailingDevice device_;
    // Starts at 1 for the owner, so balanced calls by the addon bring it back to 1, not to 0.
    std::atomic<ULONG> references_{1};
};

}  // namespace mistveil::sandbox

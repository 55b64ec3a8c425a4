/*
 * Passes Direct3D and DXGI calls on to the real objects, apart from identity, reference counts and
 * the planted failures. Control enters at SwapChainStandIn::GetDevice(), which refuses, hands out
 * the inner FailingDevice or asks the real swap chain. A caller that holds the FailingDevice makes
 * its objects through it, and each creation draws a number from one count; the chosen number
 * returns E_OUTOFMEMORY. The objects that do get made are the real device's own and are not
 * wrapped.
 */
#include "sandbox/swap_chain_standin.h"

namespace mistveil::sandbox {

// The increment comes first, so the first creation is number 1. With failing_creation_ 3, four
// calls compare 1, 2, 3 and 4 with 3 and only the third yields true; the others succeed or fail as
// the real device decides.
bool FailingDevice::this_creation_fails() { return ++creations_ == failing_creation_; }

HRESULT FailingDevice::QueryInterface(REFIID riid, void** object) {
    if (riid == __uuidof(ID3D11Device) || riid == __uuidof(IUnknown)) {
        AddRef();
        *object = static_cast<ID3D11Device*>(this);
        return S_OK;
    }
    // IDXGIDevice, for example, comes from the real device, with the reference taken there.
    // Creations made through a newer device interface obtained this way are not counted.
    return real_->QueryInterface(riid, object);
}

// The creations that a renderer's set-up makes count, and one of them fails.
#define MISTVEIL_COUNTED(call)                       \
    if (this_creation_fails()) return E_OUTOFMEMORY; \
    return real_->call

// The macro expands to two statements that both return, so it has to be the whole body of a
// method. On the failing number the real device is not called, and o stays as the caller set it.
HRESULT FailingDevice::CreateBuffer(const D3D11_BUFFER_DESC* d, const D3D11_SUBRESOURCE_DATA* i, ID3D11Buffer** o) {
    MISTVEIL_COUNTED(CreateBuffer(d, i, o));
}
HRESULT FailingDevice::CreateTexture1D(const D3D11_TEXTURE1D_DESC* d, const D3D11_SUBRESOURCE_DATA* i,
                                       ID3D11Texture1D** o) {
    MISTVEIL_COUNTED(CreateTexture1D(d, i, o));
}
// A null o asks Direct3D only to check the description; such a call takes a number like a full
// creation.
HRESULT FailingDevice::CreateTexture2D(const D3D11_TEXTURE2D_DESC* d, const D3D11_SUBRESOURCE_DATA* i,
                                       ID3D11Texture2D** o) {
    MISTVEIL_COUNTED(CreateTexture2D(d, i, o));
}
HRESULT FailingDevice::CreateTexture3D(const D3D11_TEXTURE3D_DESC* d, const D3D11_SUBRESOURCE_DATA* i,
                                       ID3D11Texture3D** o) {
    MISTVEIL_COUNTED(CreateTexture3D(d, i, o));
}
// Resources made through this device are not wrapped, so r is already the real device's object and
// can be passed on as it is.
HRESULT FailingDevice::CreateShaderResourceView(ID3D11Resource* r, const D3D11_SHADER_RESOURCE_VIEW_DESC* d,
                                                ID3D11ShaderResourceView** o) {
    MISTVEIL_COUNTED(CreateShaderResourceView(r, d, o));
}
HRESULT FailingDevice::CreateUnorderedAccessView(ID3D11Resource* r, const D3D11_UNORDERED_ACCESS_VIEW_DESC* d,
                                                 ID3D11UnorderedAccessView** o) {
    MISTVEIL_COUNTED(CreateUnorderedAccessView(r, d, o));
}
HRESULT FailingDevice::CreateRenderTargetView(ID3D11Resource* r, const D3D11_RENDER_TARGET_VIEW_DESC* d,
                                              ID3D11RenderTargetView** o) {
    MISTVEIL_COUNTED(CreateRenderTargetView(r, d, o));
}
HRESULT FailingDevice::CreateDepthStencilView(ID3D11Resource* r, const D3D11_DEPTH_STENCIL_VIEW_DESC* d,
                                              ID3D11DepthStencilView** o) {
    MISTVEIL_COUNTED(CreateDepthStencilView(r, d, o));
}
HRESULT FailingDevice::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* e, UINT n, const void* c, SIZE_T l,
                                         ID3D11InputLayout** o) {
    MISTVEIL_COUNTED(CreateInputLayout(e, n, c, l, o));
}
HRESULT FailingDevice::CreateVertexShader(const void* c, SIZE_T l, ID3D11ClassLinkage* k, ID3D11VertexShader** o) {
    MISTVEIL_COUNTED(CreateVertexShader(c, l, k, o));
}
HRESULT FailingDevice::CreateGeometryShader(const void* c, SIZE_T l, ID3D11ClassLinkage* k, ID3D11GeometryShader** o) {
    MISTVEIL_COUNTED(CreateGeometryShader(c, l, k, o));
}
// n is the length of e and ns the length of s. Both are UINT, so swapping them would compile
// unnoticed.
HRESULT FailingDevice::CreateGeometryShaderWithStreamOutput(const void* c, SIZE_T l,
                                                            const D3D11_SO_DECLARATION_ENTRY* e, UINT n, const UINT* s,
                                                            UINT ns, UINT r, ID3D11ClassLinkage* k,
                                                            ID3D11GeometryShader** o) {
    MISTVEIL_COUNTED(CreateGeometryShaderWithStreamOutput(c, l, e, n, s, ns, r, k, o));
}
HRESULT FailingDevice::CreatePixelShader(const void* c, SIZE_T l, ID3D11ClassLinkage* k, ID3D11PixelShader** o) {
    MISTVEIL_COUNTED(CreatePixelShader(c, l, k, o));
}
HRESULT FailingDevice::CreateHullShader(const void* c, SIZE_T l, ID3D11ClassLinkage* k, ID3D11HullShader** o) {
    MISTVEIL_COUNTED(CreateHullShader(c, l, k, o));
}
HRESULT FailingDevice::CreateDomainShader(const void* c, SIZE_T l, ID3D11ClassLinkage* k, ID3D11DomainShader** o) {
    MISTVEIL_COUNTED(CreateDomainShader(c, l, k, o));
}
HRESULT FailingDevice::CreateComputeShader(const void* c, SIZE_T l, ID3D11ClassLinkage* k, ID3D11ComputeShader** o) {
    MISTVEIL_COUNTED(CreateComputeShader(c, l, k, o));
}
HRESULT FailingDevice::CreateClassLinkage(ID3D11ClassLinkage** o) { MISTVEIL_COUNTED(CreateClassLinkage(o)); }
// Direct3D 11 returns the existing object when asked again for an equal state, yet each request
// takes a number here: the count is of calls, not of distinct objects.
HRESULT FailingDevice::CreateBlendState(const D3D11_BLEND_DESC* d, ID3D11BlendState** o) {
    MISTVEIL_COUNTED(CreateBlendState(d, o));
}
HRESULT FailingDevice::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* d, ID3D11DepthStencilState** o) {
    MISTVEIL_COUNTED(CreateDepthStencilState(d, o));
}
HRESULT FailingDevice::CreateRasterizerState(const D3D11_RASTERIZER_DESC* d, ID3D11RasterizerState** o) {
    MISTVEIL_COUNTED(CreateRasterizerState(d, o));
}
HRESULT FailingDevice::CreateSamplerState(const D3D11_SAMPLER_DESC* d, ID3D11SamplerState** o) {
    MISTVEIL_COUNTED(CreateSamplerState(d, o));
}
HRESULT FailingDevice::CreateQuery(const D3D11_QUERY_DESC* d, ID3D11Query** o) { MISTVEIL_COUNTED(CreateQuery(d, o)); }
HRESULT FailingDevice::CreatePredicate(const D3D11_QUERY_DESC* d, ID3D11Predicate** o) {
    MISTVEIL_COUNTED(CreatePredicate(d, o));
}
HRESULT FailingDevice::CreateCounter(const D3D11_COUNTER_DESC* d, ID3D11Counter** o) {
    MISTVEIL_COUNTED(CreateCounter(d, o));
}
HRESULT FailingDevice::CreateDeferredContext(UINT f, ID3D11DeviceContext** o) {
    MISTVEIL_COUNTED(CreateDeferredContext(f, o));
}
#undef MISTVEIL_COUNTED

// Yields a resource without taking a number, so leave opened shared resources out when working out
// which creation is to fail.
HRESULT FailingDevice::OpenSharedResource(HANDLE r, REFIID i, void** o) { return real_->OpenSharedResource(r, i, o); }
HRESULT FailingDevice::CheckFormatSupport(DXGI_FORMAT f, UINT* s) { return real_->CheckFormatSupport(f, s); }
HRESULT FailingDevice::CheckMultisampleQualityLevels(DXGI_FORMAT f, UINT s, UINT* l) {
    return real_->CheckMultisampleQualityLevels(f, s, l);
}
void FailingDevice::CheckCounterInfo(D3D11_COUNTER_INFO* i) { real_->CheckCounterInfo(i); }
HRESULT FailingDevice::CheckCounter(const D3D11_COUNTER_DESC* d, D3D11_COUNTER_TYPE* t, UINT* a, LPSTR n, UINT* nl,
                                    LPSTR u, UINT* ul, LPSTR s, UINT* sl) {
    return real_->CheckCounter(d, t, a, n, nl, u, ul, s, sl);
}
HRESULT FailingDevice::CheckFeatureSupport(D3D11_FEATURE f, void* d, UINT s) {
    return real_->CheckFeatureSupport(f, d, s);
}
HRESULT FailingDevice::GetPrivateData(REFGUID g, UINT* s, void* d) { return real_->GetPrivateData(g, s, d); }
HRESULT FailingDevice::SetPrivateData(REFGUID g, UINT s, const void* d) { return real_->SetPrivateData(g, s, d); }
HRESULT FailingDevice::SetPrivateDataInterface(REFGUID g, const IUnknown* d) {
    return real_->SetPrivateDataInterface(g, d);
}
D3D_FEATURE_LEVEL FailingDevice::GetFeatureLevel() { return real_->GetFeatureLevel(); }
UINT FailingDevice::GetCreationFlags() { return real_->GetCreationFlags(); }
// Reports the real device's state; the planted E_OUTOFMEMORY does not make the device count as
// removed.
HRESULT FailingDevice::GetDeviceRemovedReason() { return real_->GetDeviceRemovedReason(); }
void FailingDevice::GetImmediateContext(ID3D11DeviceContext** o) { real_->GetImmediateContext(o); }
HRESULT FailingDevice::SetExceptionMode(UINT f) { return real_->SetExceptionMode(f); }
UINT FailingDevice::GetExceptionMode() { return real_->GetExceptionMode(); }

SwapChainStandIn::SwapChainStandIn(IDXGISwapChain* real, ID3D11Device* device, SwapChainOffer offer,
                                   int failing_creation)
    : real_(real), offer_(offer), device_(device, failing_creation) {}

HRESULT SwapChainStandIn::QueryInterface(REFIID riid, void** object) {
    // A request for IDXGISwapChain1 or later ends in E_NOINTERFACE. Passing it to the real swap
    // chain would give the caller a pointer whose GetDevice() ignores the offer.
    if (riid == __uuidof(IDXGISwapChain) || riid == __uuidof(IDXGIDeviceSubObject) || riid == __uuidof(IDXGIObject) ||
        riid == __uuidof(IUnknown)) {
        AddRef();
        *object = static_cast<IDXGISwapChain*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// The output is cleared first, so a refusal leaves a null pointer instead of whatever the caller
// had there.
HRESULT SwapChainStandIn::GetDevice(REFIID riid, void** device) {
    *device = nullptr;
    // Asked for ID3D11Device, this gives out the failing device and takes one reference on it, so
    // references() goes from 0 to 1 on the first call.
    if (offer_ == SwapChainOffer::failing_device) return device_.QueryInterface(riid, device);
    // Only this call reports the loss; Present(), GetBuffer() and the other forwarded methods
    // still reach the real swap chain.
    if (offer_ == SwapChainOffer::no_device) return DXGI_ERROR_DEVICE_REMOVED;
    return real_->GetDevice(riid, device);
}

HRESULT SwapChainStandIn::SetPrivateData(REFGUID g, UINT s, const void* d) { return real_->SetPrivateData(g, s, d); }
HRESULT SwapChainStandIn::SetPrivateDataInterface(REFGUID g, const IUnknown* o) {
    return real_->SetPrivateDataInterface(g, o);
}
HRESULT SwapChainStandIn::GetPrivateData(REFGUID g, UINT* s, void* d) { return real_->GetPrivateData(g, s, d); }
HRESULT SwapChainStandIn::GetParent(REFIID i, void** p) { return real_->GetParent(i, p); }
HRESULT SwapChainStandIn::Present(UINT i, UINT f) { return real_->Present(i, f); }
// The surface belongs to the real device, and its own GetDevice() names that device even under
// no_device.
HRESULT SwapChainStandIn::GetBuffer(UINT n, REFIID i, void** s) { return real_->GetBuffer(n, i, s); }
HRESULT SwapChainStandIn::SetFullscreenState(WINBOOL f, IDXGIOutput* t) { return real_->SetFullscreenState(f, t); }
HRESULT SwapChainStandIn::GetFullscreenState(WINBOOL* f, IDXGIOutput** t) { return real_->GetFullscreenState(f, t); }
HRESULT SwapChainStandIn::GetDesc(DXGI_SWAP_CHAIN_DESC* d) { return real_->GetDesc(d); }
// DXGI refuses a resize while references to the back buffers are held. Those references are
// counted on the real buffers, so one that the addon kept makes this call fail as it would in the
// game.
HRESULT SwapChainStandIn::ResizeBuffers(UINT c, UINT w, UINT h, DXGI_FORMAT f, UINT fl) {
    return real_->ResizeBuffers(c, w, h, f, fl);
}
HRESULT SwapChainStandIn::ResizeTarget(const DXGI_MODE_DESC* m) { return real_->ResizeTarget(m); }
HRESULT SwapChainStandIn::GetContainingOutput(IDXGIOutput** o) { return real_->GetContainingOutput(o); }
HRESULT SwapChainStandIn::GetFrameStatistics(DXGI_FRAME_STATISTICS* s) { return real_->GetFrameStatistics(s); }
HRESULT SwapChainStandIn::GetLastPresentCount(UINT* c) { return real_->GetLastPresentCount(c); }

}  // namespace mistveil::sandbox

// A device that passes every call on to a real one, counts the nine creation
// calls the fog renderer makes, keeps what they made, and fails the n-th of
// them. Its own reference count is its own, so a test can see whether a
// caller gave its reference back.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <vector>

namespace mistveil::testing {

// Wraps a device so that a test can make one chosen creation fail and inspect the rest. The
// counted methods call the real device first and pass the outcome through creation(), which counts
// it and then either keeps the object or takes it away. The objects belong to the real device, so
// asking one of them for its device does not lead back to this wrapper.
class FailingDevice : public ID3D11Device {
public:
    // `fail_at` counts from 1; 0 never fails.
    FailingDevice(ID3D11Device* real, int fail_at) : real_(real), fail_at_(fail_at) {}

    // Includes calls that the real device itself refused.
    int creations = 0;                                   // creation calls seen
    // Holds the latest request only; a further depth-stencil creation overwrites it.
    D3D11_DEPTH_STENCIL_DESC depth_stencil_desc{};       // as asked for: the device's copy normalises it
    // In order of creation. These references keep the objects alive after the caller drops its
    // own, so a count of 1 later means that only this list still holds the object. They go when
    // the wrapper is destroyed.
    std::vector<Microsoft::WRL::ComPtr<IUnknown>> made;  // one extra reference each
    // Reads 1 when every reference handed out has been given back, since the count starts at 1 for
    // the test's own.
    ULONG reference_count() const { return count_; }

    // Answers for the two interfaces this class can stand for and no others. Forwarding other
    // requests would hand out the real device's interfaces, and creations made through those would
    // escape the count.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (id == __uuidof(IUnknown) || id == __uuidof(ID3D11Device)) {
            *out = static_cast<ID3D11Device*>(this);
            // COM gives the caller a reference with each successful query, so the count goes from
            // 1 to 2 here and back to 1 once the caller releases it.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        // The out pointer is cleared first, as COM requires of a failed query.
        return E_NOINTERFACE;
    }
    // The counter is a plain integer, so the wrapper is for use from one thread at a time.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    // Reaching zero deletes nothing.
    ULONG STDMETHODCALLTYPE Release() override { return --count_; }  // lives on the test's stack

    HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* d, const D3D11_SUBRESOURCE_DATA* i,
                                           ID3D11Buffer** o) override {
        // The argument is evaluated before creation() is entered, so the real object already
        // exists when the wrapper decides whether this call is to fail.
        return creation(real_->CreateBuffer(d, i, o), o);
    }
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* b, SIZE_T n, ID3D11ClassLinkage* l,
                                                 ID3D11VertexShader** o) override {
        return creation(real_->CreateVertexShader(b, n, l, o), o);
    }
    // Pixel shaders share the one counter with the other kinds, so a number for fail_at refers to
    // the position among all counted calls, not among those of one kind.
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* b, SIZE_T n, ID3D11ClassLinkage* l,
                                                ID3D11PixelShader** o) override {
        return creation(real_->CreatePixelShader(b, n, l, o), o);
    }
    HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* d, ID3D11BlendState** o) override {
        return creation(real_->CreateBlendState(d, o), o);
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* d,
                                                      ID3D11DepthStencilState** o) override {
        // Copied before the real call, so the request is kept even if that call fails. The
        // description must not be null.
        depth_stencil_desc = *d;
        return creation(real_->CreateDepthStencilState(d, o), o);
    }
    HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* d,
                                                    ID3D11RasterizerState** o) override {
        return creation(real_->CreateRasterizerState(d, o), o);
    }

    // Everything else goes straight through.
    HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* d, const D3D11_SUBRESOURCE_DATA* i,
                                              ID3D11Texture1D** o) override {
        // Calls from here on neither move the counter nor enter the list, so a test's fail_at
        // keeps its meaning however many of them are made in between.
        return real_->CreateTexture1D(d, i, o);
    }
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* d, const D3D11_SUBRESOURCE_DATA* i,
                                              ID3D11Texture2D** o) override {
        return real_->CreateTexture2D(d, i, o);
    }
    HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* d, const D3D11_SUBRESOURCE_DATA* i,
                                              ID3D11Texture3D** o) override {
        return real_->CreateTexture3D(d, i, o);
    }
    HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* r, const D3D11_SHADER_RESOURCE_VIEW_DESC* d,
                                                       ID3D11ShaderResourceView** o) override {
        return real_->CreateShaderResourceView(r, d, o);
    }
    HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource* r, const D3D11_UNORDERED_ACCESS_VIEW_DESC* d,
                                                        ID3D11UnorderedAccessView** o) override {
        return real_->CreateUnorderedAccessView(r, d, o);
    }
    HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* r, const D3D11_RENDER_TARGET_VIEW_DESC* d,
                                                     ID3D11RenderTargetView** o) override {
        return real_->CreateRenderTargetView(r, d, o);
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource* r, const D3D11_DEPTH_STENCIL_VIEW_DESC* d,
                                                     ID3D11DepthStencilView** o) override {
        return real_->CreateDepthStencilView(r, d, o);
    }
    // Input layouts are not counted: a renderer that began to create one would need creation()
    // here before a test could make that step fail.
    HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* e, UINT n, const void* b, SIZE_T s,
                                                ID3D11InputLayout** o) override {
        return real_->CreateInputLayout(e, n, b, s, o);
    }
    HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void* b, SIZE_T n, ID3D11ClassLinkage* l,
                                                   ID3D11GeometryShader** o) override {
        return real_->CreateGeometryShader(b, n, l, o);
    }
    HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput(const void* b, SIZE_T n,
                                                                   const D3D11_SO_DECLARATION_ENTRY* d, UINT e,
                                                                   const UINT* s, UINT ns, UINT r,
                                                                   ID3D11ClassLinkage* l,
                                                                   ID3D11GeometryShader** o) override {
        return real_->CreateGeometryShaderWithStreamOutput(b, n, d, e, s, ns, r, l, o);
    }
    HRESULT STDMETHODCALLTYPE CreateHullShader(const void* b, SIZE_T n, ID3D11ClassLinkage* l,
                                               ID3D11HullShader** o) override {
        return real_->CreateHullShader(b, n, l, o);
    }
    HRESULT STDMETHODCALLTYPE CreateDomainShader(const void* b, SIZE_T n, ID3D11ClassLinkage* l,
                                                 ID3D11DomainShader** o) override {
        return real_->CreateDomainShader(b, n, l, o);
    }
    HRESULT STDMETHODCALLTYPE CreateComputeShader(const void* b, SIZE_T n, ID3D11ClassLinkage* l,
                                                  ID3D11ComputeShader** o) override {
        return real_->CreateComputeShader(b, n, l, o);
    }
    HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage** o) override {
        return real_->CreateClassLinkage(o);
    }
    HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* d, ID3D11SamplerState** o) override {
        return real_->CreateSamplerState(d, o);
    }
    HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* d, ID3D11Query** o) override {
        return real_->CreateQuery(d, o);
    }
    HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC* d, ID3D11Predicate** o) override {
        return real_->CreatePredicate(d, o);
    }
    HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC* d, ID3D11Counter** o) override {
        return real_->CreateCounter(d, o);
    }
    HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT f, ID3D11DeviceContext** o) override {
        return real_->CreateDeferredContext(f, o);
    }
    HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE h, REFIID id, void** o) override {
        return real_->OpenSharedResource(h, id, o);
    }
    HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT f, UINT* o) override {
        return real_->CheckFormatSupport(f, o);
    }
    HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT f, UINT c, UINT* o) override {
        return real_->CheckMultisampleQualityLevels(f, c, o);
    }
    void STDMETHODCALLTYPE CheckCounterInfo(D3D11_COUNTER_INFO* o) override { real_->CheckCounterInfo(o); }
    HRESULT STDMETHODCALLTYPE CheckCounter(const D3D11_COUNTER_DESC* d, D3D11_COUNTER_TYPE* t, UINT* a, LPSTR n,
                                           UINT* nl, LPSTR u, UINT* ul, LPSTR s, UINT* sl) override {
        return real_->CheckCounter(d, t, a, n, nl, u, ul, s, sl);
    }
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D11_FEATURE f, void* d, UINT s) override {
        return real_->CheckFeatureSupport(f, d, s);
    }
    // Private data is stored on the real device, so it is shared with everyone who uses that
    // device and outlives the wrapper.
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID g, UINT* s, void* d) override {
        return real_->GetPrivateData(g, s, d);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID g, UINT s, const void* d) override {
        return real_->SetPrivateData(g, s, d);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID g, const IUnknown* d) override {
        return real_->SetPrivateDataInterface(g, d);
    }
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return real_->GetFeatureLevel(); }
    UINT STDMETHODCALLTYPE GetCreationFlags() override { return real_->GetCreationFlags(); }
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return real_->GetDeviceRemovedReason(); }
    // The context is the real device's own, with a reference for the caller to release; that
    // reference does not show in this wrapper's count.
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** o) override { real_->GetImmediateContext(o); }
    HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT f) override { return real_->SetExceptionMode(f); }
    UINT STDMETHODCALLTYPE GetExceptionMode() override { return real_->GetExceptionMode(); }

private:
    // With fail_at 3, calls 1 and 2 are added to the list, call 3 loses its object and reports
    // E_OUTOFMEMORY, and a fourth call would succeed again. The list then holds two objects after
    // the failure.
    template <class T>
    HRESULT creation(HRESULT result, T** out) {
        ++creations;
        // A real failure is returned as it is, and so is a success without an object, which
        // Direct3D gives when asked only to validate the arguments. There is nothing to keep or
        // release in either case.
        if (SUCCEEDED(result) && out != nullptr && *out != nullptr) {
            // The counter has already been raised, so it is at least 1 and a fail_at of 0 can
            // never match. Equality makes exactly one call fail, not every call from there on.
            if (creations == fail_at_) {
                (*out)->Release();
                *out = nullptr;
                // A caller that sees a failure has no object to release, so the real one was
                // released and the pointer cleared above; otherwise it would leak and spoil later
                // reference counts.
                return E_OUTOFMEMORY;
            }
            // Building the ComPtr from a raw pointer adds a reference, so the caller's own stays
            // untouched.
            made.emplace_back(*out);
        }
        return result;
    }

    // Held without a reference, so the real device must outlive this wrapper.
    ID3D11Device* real_;
    int fail_at_;
    ULONG count_ = 1;
};

}  // namespace mistveil::testing

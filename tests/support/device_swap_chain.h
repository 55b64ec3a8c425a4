// What the host hands out as its swap chain, reduced to the one call the
// graphics set-up makes: GetDevice, answered with a given device or refused.
#pragma once

#include <d3d11.h>
#include <dxgi.h>

namespace mistveil::testing {

// Its lifetime is the creator's affair: references are not counted, so it can live on the stack
// but must outlive every pointer handed out.
class DeviceSwapChain : public IDXGISwapChain {
public:
    // A null device makes GetDevice fail, as a swap chain without a Direct3D 11 device does.
    explicit DeviceSwapChain(ID3D11Device* device) : device_(device) {}

    // Counts refused calls too, so a test can tell whether and how often the device was asked for.
    int device_queries = 0;

    HRESULT STDMETHODCALLTYPE GetDevice(REFIID id, void** out) override {
        ++device_queries;
        if (device_ == nullptr) {
            *out = nullptr;
            return DXGI_ERROR_UNSUPPORTED;
        }
        // On success the device gains a reference that the caller must release. An interface the
        // device lacks gives the device's own error code.
        return device_->QueryInterface(id, out);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        // Only these two ids are answered; base interfaces in between, such as IDXGIObject, are
        // refused.
        if (id == __uuidof(IUnknown) || id == __uuidof(IDXGISwapChain)) {
            *out = static_cast<IDXGISwapChain*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Constant counts: Release never deletes the object, however often it is called.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    // The out pointer is cleared as well, so a caller that looks at it after the failure finds
    // null.
    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Present(UINT, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT, REFIID, void** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetFullscreenState(WINBOOL, IDXGIOutput*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFullscreenState(WINBOOL*, IDXGIOutput**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT, UINT, UINT, DXGI_FORMAT, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT*) override { return E_NOTIMPL; }

private:
    // Borrowed without AddRef, so the device must stay alive for as long as GetDevice may be
    // called.
    ID3D11Device* device_;
};

}  // namespace mistveil::testing

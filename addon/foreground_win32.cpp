#include <windows.h>

#include <dxgi.h>

#include "addon/host.h"
#include "addon/foreground.h"

namespace mistveil {

bool game_window_in_foreground() {
    HWND foreground = GetForegroundWindow();
    if (foreground == nullptr) {
        return false;
    }
    DWORD process = 0;
    GetWindowThreadProcessId(foreground, &process);
    if (process == GetCurrentProcessId()) {
        return true;
    }
    // A swap chain may present to a window that another process made.
    if (host_api == nullptr || host_api->swap_chain == nullptr) {
        return false;
    }
    DXGI_SWAP_CHAIN_DESC desc{};
    return SUCCEEDED(static_cast<IDXGISwapChain*>(host_api->swap_chain)->GetDesc(&desc)) &&
           desc.OutputWindow == foreground;
}

}  // namespace mistveil

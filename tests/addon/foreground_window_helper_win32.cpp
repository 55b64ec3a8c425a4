// For foreground_win32_test: another process whose window is in the
// foreground. Puts its window there, sets the event named on its command
// line, and waits (at most a minute) to be ended.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"MistveilForegroundHelper";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"another program", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                                  nullptr, nullptr, window_class.hInstance, nullptr);
    if (window == nullptr || !SetForegroundWindow(window)) return 1;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
    if (ready == nullptr) return 1;
    SetEvent(ready);
    Sleep(60000);
    return 0;
}

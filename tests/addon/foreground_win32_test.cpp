// Whether the game has the keyboard, asked of the real window manager (Wine's
// here): a window of this process, the desktop, another process's window, and
// another process's window that the host's swap chain presents to.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "addon/host.h"
#include "addon/foreground.h"
#include "tests/support/device_swap_chain.h"

namespace mistveil {
namespace {

// Puts real windows in the foreground and checks what game_window_in_foreground() answers for
// each. The fixture points the global host_api at its own HostApi, so a test chooses the swap
// chain that the query sees. One test moves the foreground between windows of this process and the
// desktop. The other starts a helper process whose window takes the foreground until
// OtherProcessWindow is destroyed. It then asks with no swap chain, with chains presenting to
// either process's window, and with one whose GetDesc fails.
HWND make_window(const wchar_t* title) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"MistveilForegroundTest";
    RegisterClassW(&window_class);  // fails harmlessly when already registered
    return CreateWindowExW(0, window_class.lpszClassName, title, WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                           window_class.hInstance, nullptr);
}

// A swap chain that presents to a given window.
class WindowSwapChain : public testing::DeviceSwapChain {
public:
    explicit WindowSwapChain(HWND window) : DeviceSwapChain(nullptr), window_(window) {}
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC* desc) override {
        *desc = DXGI_SWAP_CHAIN_DESC{};
        desc->OutputWindow = window_;
        return S_OK;
    }

private:
    HWND window_;
};

// foreground_window_helper.exe, beside this program: it puts a window of its
// own in the foreground, says so through the event, and waits to be ended.
class OtherProcessWindow {
public:
    OtherProcessWindow() {
        // The process id keeps the names of two runs at the same time apart. The helper gets this
        // name as its first argument.
        const std::wstring event_name = L"MistveilForegroundHelper." + std::to_wstring(GetCurrentProcessId());
        // The event is made before the process starts, so that the helper can open it. It is
        // manual-reset, so a signal set before the wait begins is not lost.
        ready_ = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        // The path is cut just after its last backslash, so the helper is looked for beside this
        // program. The quotes keep a folder name with spaces in one argument.
        std::wstring command = L"\"" +
                               (std::wstring(self, wcsrchr(self, L'\\') + 1) + L"foreground_window_helper.exe") +
                               L"\" " + event_name;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &process_)) {
            // Stays false when the helper does not signal within 30 seconds, as when it could not
            // take the foreground and returned early.
            started_ = WaitForSingleObject(ready_, 30000) == WAIT_OBJECT_0;
        }
    }
    ~OtherProcessWindow() {
        if (process_.hProcess != nullptr) {
            // The helper would otherwise sleep for a minute with its window up. Waiting for its
            // end keeps that window out of the next test.
            TerminateProcess(process_.hProcess, 0);
            WaitForSingleObject(process_.hProcess, 10000);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        CloseHandle(ready_);
    }
    OtherProcessWindow(const OtherProcessWindow&) = delete;
    OtherProcessWindow& operator=(const OtherProcessWindow&) = delete;

    bool started() const { return started_; }
    DWORD id() const { return process_.dwProcessId; }

private:
    HANDLE ready_ = nullptr;
    // Zeroed, so that a null hProcess tells the destructor that no process was started.
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

DWORD foreground_process() {
    DWORD process = 0;
    // Gives 0 when no window is in the foreground.
    if (HWND window = GetForegroundWindow()) GetWindowThreadProcessId(window, &process);
    return process;
}

class Foreground : public ::testing::Test {
protected:
    void SetUp() override {
        api_ = HostApi{};
        previous_ = host_api;
        host_api = &api_;
    }
    void TearDown() override {
        host_api = previous_;
        if (window_ != nullptr) DestroyWindow(window_);
    }

    HostApi api_{};
    HostApi* previous_ = nullptr;
    // Made when the fixture is constructed, before SetUp runs; null if the creation failed.
    HWND window_ = make_window(L"game");
};

TEST_F(Foreground, AWindowOfThisProcessHasTheKeyboardTheDesktopDoesNot) {
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(SetForegroundWindow(window_));
    ASSERT_EQ(GetForegroundWindow(), window_);
    EXPECT_TRUE(game_window_in_foreground());

    HWND dialog = make_window(L"a dialog of the game's");
    ASSERT_TRUE(SetForegroundWindow(dialog));
    EXPECT_TRUE(game_window_in_foreground()) << "any window of the process";
    DestroyWindow(dialog);

    SetForegroundWindow(GetDesktopWindow());
    // The desktop may refuse the foreground, so what is checked is that the game's window lost it.
    ASSERT_NE(GetForegroundWindow(), window_);
    EXPECT_FALSE(game_window_in_foreground());
}

TEST_F(Foreground, AnotherProcessesWindowHasItUnlessTheSwapChainPresentsToIt) {
    const OtherProcessWindow other;
    ASSERT_TRUE(other.started()) << "foreground_window_helper.exe did not come up";
    // The premise of the test: without it the checks below would pass or fail for another window.
    ASSERT_EQ(foreground_process(), other.id());
    EXPECT_FALSE(game_window_in_foreground()) << "no swap chain";

    WindowSwapChain ours(window_);
    api_.swap_chain = static_cast<IDXGISwapChain*>(&ours);
    EXPECT_FALSE(game_window_in_foreground()) << "the swap chain presents to this process's window";

    WindowSwapChain theirs(GetForegroundWindow());
    api_.swap_chain = static_cast<IDXGISwapChain*>(&theirs);
    EXPECT_TRUE(game_window_in_foreground());

    testing::DeviceSwapChain no_description(nullptr);  // GetDesc fails
    api_.swap_chain = static_cast<IDXGISwapChain*>(&no_description);
    EXPECT_FALSE(game_window_in_foreground());
}

}  // namespace
}  // namespace mistveil

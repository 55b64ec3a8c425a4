// The installer's memory questions answered by Windows: pages made with
// VirtualAlloc and VirtualProtect, and modules found by address.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "depth_hiding/hook_installer.h"

namespace mistveil {
namespace {

// The parameter is unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char above 0x7F can be. It works byte by byte, so it suits ASCII paths only.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The size test must come first: with a shorter text the subtraction would wrap round to a huge
// position and compare would throw.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Windows sets protection for whole pages, so the layouts below are built from this size instead
// of a fixed number.
std::size_t page_size() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwPageSize;
}

TEST(Win32MemoryQuery, CommittedNoAccessGuardAndReservedPages) {
    const std::size_t page = page_size();
    // Five pages are reserved but only four committed below, which leaves the last one as an
    // address range without memory behind it.
    auto* base = static_cast<unsigned char*>(VirtualAlloc(nullptr, 5 * page, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(base, nullptr);
    ASSERT_NE(VirtualAlloc(base, 4 * page, MEM_COMMIT, PAGE_READWRITE), nullptr);
    DWORD old = 0;
    // Each page gets a protection different from its neighbours', so every page border is also a
    // region border: read-write, no access, guard, execute-read, reserved.
    ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &old));
    ASSERT_TRUE(VirtualProtect(base + 2 * page, page, PAGE_READWRITE | PAGE_GUARD, &old));
    ASSERT_TRUE(VirtualProtect(base + 3 * page, page, PAGE_EXECUTE_READ, &old));
    unsigned char* const committed = base;
    unsigned char* const no_access = base + page;
    unsigned char* const guard = base + 2 * page;
    unsigned char* const code = base + 3 * page;
    unsigned char* const reserved = base + 4 * page;

    EXPECT_TRUE(is_readable(committed, 6));
    // Six bytes from page - 6 end exactly on the last byte of the page; starting one byte later,
    // the sixth falls into the no-access page.
    EXPECT_TRUE(is_readable(committed + page - 6, 6));
    EXPECT_FALSE(is_readable(committed + page - 5, 6)) << "the region ends at the no-access page";
    EXPECT_FALSE(is_readable(no_access, 1));
    EXPECT_FALSE(is_readable(guard, 1));
    EXPECT_TRUE(is_readable(code, page)) << "execute-read is readable";
    EXPECT_FALSE(is_readable(code + page - 5, 6)) << "the next page is only reserved";
    EXPECT_FALSE(is_readable(reserved, 1));
    // Windows keeps the lowest addresses unmapped, so this stands for a small bogus pointer.
    EXPECT_FALSE(is_readable(reinterpret_cast<const void*>(0x10), 1));

    // A jump that would need a byte of the next region counts as none.
    committed[page - 5] = 0xE9;
    std::memset(committed + page - 4, 0, 4);
    EXPECT_EQ(jump_destination(committed + page - 5), nullptr);
    // One byte earlier, six bytes fit before the border. The jump is five bytes long with a
    // displacement of zero, so it leads to page - 6 + 5 = page - 1.
    committed[page - 6] = 0xE9;
    std::memset(committed + page - 5, 0, 5);
    EXPECT_EQ(jump_destination(committed + page - 6), committed + page - 1);
    // An FF 25 whose slot lies in the guard page is no jump either.
    const std::int32_t to_guard = static_cast<std::int32_t>(guard - (committed + 6));
    // The displacement counts from the end of the six-byte instruction. With 4096-byte pages it is
    // 8192 - 6 = 8186, which puts the slot on the first byte of the guard page.
    committed[0] = 0xFF;
    committed[1] = 0x25;
    std::memcpy(committed + 2, &to_guard, 4);
    EXPECT_EQ(jump_destination(committed), nullptr);
    // The guard page is still armed: the query did not touch it.
    MEMORY_BASIC_INFORMATION info{};
    // The first access to a guard page clears PAGE_GUARD, so finding the flag still set proves
    // that nothing read the page. VirtualQuery itself only reports on it.
    ASSERT_NE(VirtualQuery(guard, &info, sizeof info), 0u);
    EXPECT_NE(info.Protect & PAGE_GUARD, 0u);
    // MEM_RELEASE requires a size of zero and frees the whole reservation, the uncommitted page
    // included.
    VirtualFree(base, 0, MEM_RELEASE);
}

TEST(Win32MemoryQuery, ModuleNamesByAddress) {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    ASSERT_NE(kernel32, nullptr);
    const void* in_kernel32 = reinterpret_cast<const void*>(GetProcAddress(kernel32, "GetTickCount"));
    ASSERT_NE(in_kernel32, nullptr);
    // Windows may report the path in any letter case, hence the lowering before the comparison.
    EXPECT_TRUE(ends_with(lower(module_name_at(in_kernel32)), "\\kernel32.dll")) << module_name_at(in_kernel32);
    EXPECT_TRUE(ends_with(lower(module_name_at(reinterpret_cast<const void*>(&page_size))),
                          "depth_hiding_memory_win32_test.exe"));

    // The memory is committed and readable but belongs to no loaded image, so the fixed text is
    // expected instead of a path.
    void* memory = VirtualAlloc(nullptr, page_size(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    EXPECT_EQ(module_name_at(memory), "memory outside any module");
    VirtualFree(memory, 0, MEM_RELEASE);
}

// The trailing separator is kept so that callers can append a name directly. Without any
// separator, npos + 1 wraps to 0 and the result is empty.
std::wstring directory_of_this_program() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L"\\/") + 1);
}

TEST(Win32MemoryQuery, ModulePathComesBackInUtf8) {
    // The probe DLL, copied to a folder whose name is not ASCII.
    const std::wstring folder = directory_of_this_program() + L"mod\u00fcle \u8def\u5f84";
    // The result is ignored because the folder may remain from an interrupted run; if it is really
    // missing, the checked copy below fails. FALSE there lets an old copy be overwritten.
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring copy = folder + L"\\probe.dll";
    ASSERT_TRUE(CopyFileW((directory_of_this_program() + L"depth_hiding_probe.dll").c_str(), copy.c_str(), FALSE));
    HMODULE probe = LoadLibraryW(copy.c_str());
    ASSERT_NE(probe, nullptr);
    const void* function = reinterpret_cast<const void*>(GetProcAddress(probe, "depth_hiding_probe"));
    ASSERT_NE(function, nullptr);
    const std::string name = module_name_at(function);
    // The expected name is spelled as UTF-8 bytes, so it does not depend on the source encoding:
    // U+00FC becomes C3 BC, U+8DEF becomes E8 B7 AF and U+5F84 becomes E5 BE 84.
    EXPECT_TRUE(ends_with(name, "mod\xc3\xbcle \xe8\xb7\xaf\xe5\xbe\x84\\probe.dll")) << name;
    // The order matters: Windows does not delete a DLL while it is loaded, nor a folder that still
    // holds a file.
    FreeLibrary(probe);
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace mistveil

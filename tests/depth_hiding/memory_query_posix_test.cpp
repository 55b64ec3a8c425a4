// The installer's memory questions answered by the process's own map.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <exception>

#include "depth_hiding/hook_installer.h"

namespace mistveil {
namespace {

struct Pages {
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    unsigned char* base = static_cast<unsigned char*>(
        mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ~Pages() { munmap(base, 3 * page); }
};

TEST(PosixMemoryQuery, ReadableOnlyInsideAnAccessibleMapping) {
    Pages pages;
    ASSERT_NE(pages.base, MAP_FAILED);
    // Middle page without access splits the mapping into three regions.
    ASSERT_EQ(mprotect(pages.base + pages.page, pages.page, PROT_NONE), 0);
    EXPECT_TRUE(is_readable(pages.base, 6));
    EXPECT_TRUE(is_readable(pages.base + pages.page - 6, 6));
    EXPECT_FALSE(is_readable(pages.base + pages.page - 5, 6));
    EXPECT_FALSE(is_readable(pages.base + pages.page, 1));
    EXPECT_TRUE(is_readable(pages.base + 2 * pages.page, 6));
    // A jump at the end of an accessible page is not read across into the next.
    pages.base[pages.page - 5] = 0xE9;
    EXPECT_EQ(jump_destination(pages.base + pages.page - 5), nullptr);
    ASSERT_EQ(munmap(pages.base + 2 * pages.page, pages.page), 0);
    EXPECT_FALSE(is_readable(pages.base + 2 * pages.page, 1));
}

TEST(PosixMemoryQuery, ModuleNamesComeFromTheLoader) {
    Pages pages;
    EXPECT_EQ(module_name_at(pages.base), "memory outside any module");
    const std::string runtime = module_name_at(reinterpret_cast<const void*>(&std::terminate));
    EXPECT_NE(runtime.find("libstdc++"), std::string::npos) << runtime;
}

}  // namespace
}  // namespace mistveil

// The real mistveil.dll in the stand-in host.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "sandbox/host.h"

namespace mistveil::sandbox {
namespace {

std::filesystem::path dll_path() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / "mistveil.dll";
}

TEST(SandboxHost, GetAddonDefGivesTheSameRecordEveryTime) {
    Host host({});
    ASSERT_TRUE(host.load_library(dll_path()));
    AddonDef* first = host.addon_def();
    const AddonDef copy = *first;
    AddonDef* second = host.addon_def();
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::memcmp(&copy, second, sizeof(AddonDef)), 0);

    EXPECT_LT(first->signature, 0);
    EXPECT_EQ(first->api_revision, 6);
    EXPECT_STREQ(first->name, "Mistveil");
    EXPECT_EQ(first->version.major, 1);
    EXPECT_EQ(first->version.minor, 1);
    EXPECT_EQ(first->version.build, 0);
    EXPECT_EQ(first->version.revision, 0);
    EXPECT_STREQ(first->author, "Tarnwick");
    EXPECT_STREQ(first->description,
                 "Hides everything further than a range from your character: the world, names and the minimap.");
    EXPECT_NE(first->load, nullptr);
    EXPECT_NE(first->unload, nullptr);
    EXPECT_EQ(first->flags, 0);
    EXPECT_EQ(first->update_provider, 3);
    EXPECT_EQ(std::string(first->update_link).rfind("https://", 0), 0u);
}

TEST(SandboxHost, WithoutDataLinksLoadAndUnloadCompleteAndLogNothingAboutThem) {
    HostOptions options;
    options.data_links = false;
    Host host(options);
    ASSERT_TRUE(host.load_library(dll_path()));
    host.load_addon();
    for (int i = 0; i < 5; ++i) host.run_frame();
    host.unload_addon();
    for (const HostLogLine& line : host.log()) {
        EXPECT_EQ(line.channel, "Mistveil");
        EXPECT_EQ(line.message.find("link"), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find("Link"), std::string::npos) << line.message;
    }
}

}  // namespace
}  // namespace mistveil::sandbox

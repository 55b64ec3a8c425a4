// The definition record handed to the host by the DLL's one export.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/host_api.h"

namespace mistveil {

struct AddonVersion {
    std::int16_t major;
    std::int16_t minor;
    std::int16_t build;
    std::int16_t revision;
};

struct AddonDef {
    std::int32_t signature;
    std::int32_t api_revision;
    const char* name;
    AddonVersion version;
    const char* author;
    const char* description;
    void (*load)(HostApi* api);
    void (*unload)();
    std::int32_t flags;
    std::int32_t update_provider;
    const char* update_link;
};
static_assert(sizeof(AddonDef) == 72);
static_assert(offsetof(AddonDef, api_revision) == 4);
static_assert(offsetof(AddonDef, name) == 8);
static_assert(offsetof(AddonDef, version) == 16);
static_assert(offsetof(AddonDef, author) == 24);
static_assert(offsetof(AddonDef, description) == 32);
static_assert(offsetof(AddonDef, load) == 40);
static_assert(offsetof(AddonDef, unload) == 48);
static_assert(offsetof(AddonDef, flags) == 56);
static_assert(offsetof(AddonDef, update_provider) == 60);
static_assert(offsetof(AddonDef, update_link) == 64);

inline constexpr std::int32_t addon_signature = -0x4D495354;  // fixed for Mistveil, negative
inline constexpr std::int32_t host_api_revision = 6;
inline constexpr std::int32_t update_by_direct_download = 3;

void load(HostApi* api);
void unload();

}  // namespace mistveil

// The DLL's one export. The attribute belongs on this first declaration:
// clang rejects dllexport that only the definition adds.
#if defined(MISTVEIL_BUILDING_DLL)
#define MISTVEIL_EXPORT __declspec(dllexport)
#else
#define MISTVEIL_EXPORT
#endif

extern "C" MISTVEIL_EXPORT mistveil::AddonDef* GetAddonDef();

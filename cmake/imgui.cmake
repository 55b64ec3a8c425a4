# Dear ImGui: which sources, which version, and the static library built from them.
#
# The addon's compiled Dear ImGui runs against the host's ImGuiContext, so the two
# must be the same version, not just API-compatible: a DLL built against 1.86 reads
# a 1.80 host's context at the wrong offsets and crashes it at its first call.

set(MISTVEIL_HOST_IMGUI_VERSION 18000 CACHE STRING
    "IMGUI_VERSION_NUM of the host's Dear ImGui; the release DLL must be built against exactly this")
set(MISTVEIL_IMGUI_DIR "" CACHE PATH
    "Dear ImGui sources (empty: MISTVEIL_IMGUI_DIR from the environment, else what scripts/deps put in third_party/)")
option(MISTVEIL_RELEASE "A release build: refuse any Dear ImGui but the host's version" OFF)

# Chosen afresh at every configure, so that sources scripts/deps adds later are seen.
if(MISTVEIL_IMGUI_DIR)
    set(imgui_dir ${MISTVEIL_IMGUI_DIR})
    set(imgui_from "MISTVEIL_IMGUI_DIR")
elseif(DEFINED ENV{MISTVEIL_IMGUI_DIR} AND NOT "$ENV{MISTVEIL_IMGUI_DIR}" STREQUAL "")
    set(imgui_dir $ENV{MISTVEIL_IMGUI_DIR})
    set(imgui_from "MISTVEIL_IMGUI_DIR in the environment")
elseif(EXISTS ${CMAKE_SOURCE_DIR}/third_party/imgui-1.80/imgui.h)
    set(imgui_dir ${CMAKE_SOURCE_DIR}/third_party/imgui-1.80)
    set(imgui_from "third_party/")
else()
    set(imgui_dir ${CMAKE_SOURCE_DIR}/third_party/imgui-1.86)
    set(imgui_from "third_party/, Debian's sources")
endif()
get_filename_component(imgui_dir "${imgui_dir}" ABSOLUTE)
if(NOT EXISTS ${imgui_dir}/imgui.h)
    message(FATAL_ERROR "Dear ImGui sources not found in ${imgui_dir} (${imgui_from}): "
        "run scripts/deps, or set MISTVEIL_IMGUI_DIR to Dear ImGui's sources")
endif()
set(MISTVEIL_IMGUI_SOURCE_DIR ${imgui_dir})

file(STRINGS ${imgui_dir}/imgui.h imgui_version_line REGEX "^#define IMGUI_VERSION_NUM +[0-9]+")
file(STRINGS ${imgui_dir}/imgui.h imgui_name_line REGEX "^#define IMGUI_VERSION +\"")
string(REGEX REPLACE ".*IMGUI_VERSION_NUM +([0-9]+).*" "\\1" imgui_version_num "${imgui_version_line}")
string(REGEX REPLACE ".*IMGUI_VERSION +\"([^\"]*)\".*" "\\1" imgui_version_name "${imgui_name_line}")
if(NOT imgui_version_num MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${imgui_dir}/imgui.h does not define IMGUI_VERSION_NUM: not Dear ImGui's sources?")
endif()
message(STATUS "Dear ImGui ${imgui_version_name} (${imgui_version_num}) from ${imgui_dir} (${imgui_from})")

if(NOT imgui_version_num EQUAL MISTVEIL_HOST_IMGUI_VERSION)
    set(imgui_mismatch
        "Dear ImGui ${imgui_version_name} (${imgui_version_num}) is not the host's version "
        "(${MISTVEIL_HOST_IMGUI_VERSION}). The addon runs its own Dear ImGui code against the host's context, "
        "so a DLL built against another version reads that context at the wrong offsets and crashes the host. ")
    if(MISTVEIL_RELEASE OR NOT MISTVEIL_UPDATE_LINK STREQUAL MISTVEIL_PLACEHOLDER_UPDATE_LINK)
        message(FATAL_ERROR ${imgui_mismatch}
            "A release is built against the host's version only: set MISTVEIL_IMGUI_DIR to Dear ImGui 1.80's "
            "sources (scripts/deps fetches them into third_party/imgui-1.80 where the network allows).")
    endif()
    message(WARNING ${imgui_mismatch}
        "This build is for the tests and the sandbox only: never load its mistveil.dll into the host.")
endif()

add_library(mistveil_imgui STATIC
    ${imgui_dir}/imgui.cpp
    ${imgui_dir}/imgui_draw.cpp
    ${imgui_dir}/imgui_tables.cpp
    ${imgui_dir}/imgui_widgets.cpp)
target_include_directories(mistveil_imgui SYSTEM PUBLIC ${imgui_dir})
if(NOT MSVC)
    target_compile_options(mistveil_imgui PRIVATE -w)
endif()
target_compile_definitions(mistveil_imgui PUBLIC IMGUI_DISABLE_OBSOLETE_FUNCTIONS)
add_library(mistveil::imgui ALIAS mistveil_imgui)

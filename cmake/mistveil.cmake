# Shared build settings, third-party targets and the test helper.

set(MISTVEIL_WINDOWS ${WIN32})
set(MISTVEIL_TSAN OFF)
if(MISTVEIL_SANITIZE STREQUAL "thread")
    set(MISTVEIL_TSAN ON)
endif()

# Warnings for the project's own targets (third-party code is built without them).
add_library(mistveil_warnings INTERFACE)
if(MSVC)
    target_compile_options(mistveil_warnings INTERFACE /W4 /permissive-)
    if(MISTVEIL_WERROR)
        target_compile_options(mistveil_warnings INTERFACE /WX)
    endif()
else()
    target_compile_options(mistveil_warnings INTERFACE -Wall -Wextra)
    if(MISTVEIL_WERROR)
        target_compile_options(mistveil_warnings INTERFACE -Werror)
    endif()
endif()
# GCC 12 reports false -Wrestrict overlaps inside std::string concatenation at -O3.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(mistveil_warnings INTERFACE -Wno-restrict)
endif()

# The DLL must import nothing but system DLLs: MSVC's runtime goes inside, as
# -static puts MinGW's inside with GNU-style linkers.
set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")

if(MISTVEIL_SANITIZE AND NOT MISTVEIL_WINDOWS)
    add_compile_options(-fsanitize=${MISTVEIL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${MISTVEIL_SANITIZE})
endif()

# mistveil_platform_sources(<target> <base>...): adds the platform's half of
# each named pair, <base>_win32.cpp on Windows and <base>_posix.cpp elsewhere
# (paths relative to the calling folder), to the target's sources.
function(mistveil_platform_sources target)
    if(MISTVEIL_WINDOWS)
        set(half _win32.cpp)
    else()
        set(half _posix.cpp)
    endif()
    foreach(base ${ARGN})
        target_sources(${target} PRIVATE ${base}${half})
    endforeach()
endfunction()

# mistveil_version_resource(<target> <description>): gives a Windows program
# or DLL the version resource that Explorer's Properties shows: the project's
# version, the description, the product, the author and the file's own name.
if(MISTVEIL_WINDOWS)
    enable_language(RC)
endif()
function(mistveil_version_resource target description)
    if(NOT MISTVEIL_WINDOWS)
        return()
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    set(MISTVEIL_RC_DESCRIPTION "${description}")
    set(MISTVEIL_RC_INTERNAL_NAME ${name})
    if(type STREQUAL "SHARED_LIBRARY")
        set(MISTVEIL_RC_FILE_TYPE VFT_DLL)
        set(MISTVEIL_RC_FILE_NAME ${name}.dll)
    else()
        set(MISTVEIL_RC_FILE_TYPE VFT_APP)
        set(MISTVEIL_RC_FILE_NAME ${name}.exe)
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()

# Header-only libraries. On the Debian build machine they are reached through a
# folder of links, so that the cross build sees them without seeing the rest of
# the build machine's /usr/include; elsewhere (a Windows machine) through CMake's
# package search.
add_library(mistveil_json INTERFACE)
add_library(mistveil_stb INTERFACE)
if(EXISTS /usr/include/nlohmann/json.hpp)
    set(MISTVEIL_HOST_INCLUDE ${CMAKE_BINARY_DIR}/host_include)
    file(MAKE_DIRECTORY ${MISTVEIL_HOST_INCLUDE})
    foreach(dir nlohmann stb)
        if(NOT EXISTS ${MISTVEIL_HOST_INCLUDE}/${dir} AND EXISTS /usr/include/${dir})
            file(CREATE_LINK /usr/include/${dir} ${MISTVEIL_HOST_INCLUDE}/${dir} SYMBOLIC)
        endif()
    endforeach()
    target_include_directories(mistveil_json SYSTEM INTERFACE ${MISTVEIL_HOST_INCLUDE})
    target_include_directories(mistveil_stb SYSTEM INTERFACE ${MISTVEIL_HOST_INCLUDE}/stb)
else()
    find_package(nlohmann_json 3.11 REQUIRED)
    target_link_libraries(mistveil_json INTERFACE nlohmann_json::nlohmann_json)
    find_path(MISTVEIL_STB_DIR stb_image_write.h PATH_SUFFIXES stb)
    if(MISTVEIL_STB_DIR)
        target_include_directories(mistveil_stb SYSTEM INTERFACE ${MISTVEIL_STB_DIR})
    endif()
endif()
add_library(mistveil::json ALIAS mistveil_json)
add_library(mistveil::stb ALIAS mistveil_stb)

include(${CMAKE_CURRENT_LIST_DIR}/imgui.cmake)

# The same sources give the same bytes in any build folder: no path of this
# machine in the code (the build folder is mapped last, since it may lie inside
# the sources) and no link time in the Windows programs' headers. The release
# sets it, and scripts/release sets SOURCE_DATE_EPOCH from the commit.
option(MISTVEIL_REPRODUCIBLE "Same bytes from the same sources: no build paths, no link times" OFF)
if(MISTVEIL_REPRODUCIBLE AND NOT MSVC)
    add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                        -ffile-prefix-map=${MISTVEIL_IMGUI_SOURCE_DIR}=imgui
                        -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
    if(MINGW)
        add_link_options(-Wl,--no-insert-timestamp)
    endif()
endif()
# Stripped by the linker, since strip would write a time into the header again.
option(MISTVEIL_STRIP "Link the Windows programs without symbols, as they ship" OFF)
if(MISTVEIL_STRIP AND MINGW)
    add_link_options(-s)
endif()

# GoogleTest: Debian's library natively, its sources for the cross build.
if(NOT MISTVEIL_TESTS)
    # No tests: the DLL and the tools alone.
elseif(MISTVEIL_WINDOWS AND CMAKE_CROSSCOMPILING)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    add_library(mistveil_gtest INTERFACE)
    target_link_libraries(mistveil_gtest INTERFACE gtest_main gmock)
else()
    find_package(GTest REQUIRED)
    add_library(mistveil_gtest INTERFACE)
    target_link_libraries(mistveil_gtest INTERFACE GTest::gtest_main GTest::gmock)
endif()
if(MISTVEIL_TESTS)
    add_library(mistveil::gtest ALIAS mistveil_gtest)
endif()

if(MISTVEIL_BENCH AND NOT MISTVEIL_WINDOWS)
    find_package(benchmark REQUIRED)
endif()

if(MISTVEIL_WINDOWS)
    # The DLL, the tools, the sandbox and the test programs side by side, so
    # that programs find mistveil.dll next to themselves.
    set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()

# Test names tell where a test ran, since one CTest run holds every build:
# `name` natively, `name.tsan` under ThreadSanitizer, `name.wine` as a Windows
# program under Wine, `name.wine-clang` the same built by clang. The clang
# build's tests that do not run under Wine end in `.clang`.
set(MISTVEIL_TEST_SUFFIX "")
set(MISTVEIL_BUILD_SUFFIX "")
if(MISTVEIL_TSAN)
    set(MISTVEIL_TEST_SUFFIX .tsan)
elseif(MISTVEIL_WINDOWS)
    set(MISTVEIL_WINE wine)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        set(MISTVEIL_WINE wine-clang)
        set(MISTVEIL_BUILD_SUFFIX .clang)
    endif()
    set(MISTVEIL_TEST_SUFFIX .${MISTVEIL_WINE})
endif()

if(MISTVEIL_WINDOWS AND CMAKE_CROSSCOMPILING)
    # Windows programs run under Wine; the prefix lives in the build folder,
    # and its fixture is the build's own.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run)
    set(MISTVEIL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    enable_testing()
    add_test(NAME ${MISTVEIL_WINE}.prefix COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix ${MISTVEIL_WINEPREFIX} hold)
    add_test(NAME ${MISTVEIL_WINE}.server COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix ${MISTVEIL_WINEPREFIX} stop)
    set_tests_properties(${MISTVEIL_WINE}.prefix PROPERTIES FIXTURES_SETUP ${MISTVEIL_WINE})
    set_tests_properties(${MISTVEIL_WINE}.server PROPERTIES FIXTURES_CLEANUP ${MISTVEIL_WINE})
else()
    enable_testing()
endif()

# mistveil_run_under_wine(<test>): in a cross build, the test runs in the
# build's Wine prefix, once its fixture has made it.
function(mistveil_run_under_wine test_name)
    if(MISTVEIL_WINDOWS AND CMAKE_CROSSCOMPILING)
        set_tests_properties(${test_name} PROPERTIES FIXTURES_REQUIRED ${MISTVEIL_WINE}
            ENVIRONMENT "WINEPREFIX=${MISTVEIL_WINEPREFIX}")
    endif()
endfunction()

# mistveil_add_test(<name> SOURCES ... [LIBS ...] [CONCURRENCY] [WINDOWS_ONLY] [NATIVE_ONLY]
#                   [TIMEOUT seconds])
# A GoogleTest program registered with CTest. Under Wine it runs in the build's
# prefix; the ThreadSanitizer build keeps only the programs marked CONCURRENCY.
function(mistveil_add_test name)
    cmake_parse_arguments(T "CONCURRENCY;WINDOWS_ONLY;NATIVE_ONLY" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT MISTVEIL_TESTS)
        return()
    endif()
    if(T_WINDOWS_ONLY AND NOT MISTVEIL_WINDOWS)
        return()
    endif()
    if(T_NATIVE_ONLY AND MISTVEIL_WINDOWS)
        return()
    endif()
    if(MISTVEIL_TSAN AND NOT T_CONCURRENCY)
        return()
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} mistveil::gtest mistveil_warnings)
    set(test_name ${name}${MISTVEIL_TEST_SUFFIX})
    add_test(NAME ${test_name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${test_name} PROPERTIES TIMEOUT ${T_TIMEOUT})
    mistveil_run_under_wine(${test_name})
endfunction()

# mistveil_add_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program.
function(mistveil_add_bench name)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT MISTVEIL_BENCH OR MISTVEIL_WINDOWS)
        return()
    endif()
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark mistveil_warnings)
endfunction()

# Cross-compiles for 64-bit Windows with clang, against the same MinGW-w64
# runtime and GCC's libstdc++ (posix thread model) as mingw-w64-x86_64.cmake.
# A second compiler's view of the same sources; the GCC build is the one
# that ships.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-target.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_TRIPLE})
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_ASM_COMPILER_TARGET ${MINGW_TRIPLE})
set(CMAKE_SYSROOT /usr/${MINGW_TRIPLE})

# GCC's own folder (libstdc++, libgcc and their headers), asked of the posix
# GCC itself: clang 14 does not take Debian's "12-posix" for a GCC version and
# would find neither.
execute_process(COMMAND ${MINGW_TRIPLE}-g++-posix -print-file-name=libstdc++.a
                OUTPUT_VARIABLE mistveil_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE mistveil_gcc_status)
if(NOT mistveil_gcc_status EQUAL 0 OR NOT IS_ABSOLUTE "${mistveil_libstdcxx}")
    message(FATAL_ERROR "clang for MinGW-w64 needs ${MINGW_TRIPLE}-g++-posix for its C++ library")
endif()
get_filename_component(mistveil_gcc_dir ${mistveil_libstdcxx} DIRECTORY)
set(mistveil_cxx_include ${mistveil_gcc_dir}/include/c++)

# libstdc++ was built with GCC's emulated thread-local storage: code that
# shares its thread_local objects (std::call_once's, for one) must use the same.
set(CMAKE_C_FLAGS_INIT "-femulated-tls")
set(CMAKE_CXX_FLAGS_INIT
    "-femulated-tls -isystem ${mistveil_cxx_include} -isystem ${mistveil_cxx_include}/${MINGW_TRIPLE} -isystem ${mistveil_cxx_include}/backward")

# Static, as the GCC build: the DLL imports nothing but system DLLs. GCC's
# driver adds winpthread for the posix runtime; clang's does so for -pthread.
# Linked by GNU ld, not lld: GNU as writes the unwind entry of each COMDAT
# function (.pdata$<name>) without a section symbol, and lld drops such
# sections without a word. Every inline and template function of the prebuilt
# libstdc++ (std::wstring's, for one) then unwinds as a leaf, and an exception
# thrown through one lands in a handler with the wrong stack. scripts/mingw-ld
# runs ld and leaves out its one warning that clang's objects bring.
get_filename_component(mistveil_ld ${CMAKE_CURRENT_LIST_DIR}/../scripts/mingw-ld ABSOLUTE)
set(mistveil_link_init "--ld-path=${mistveil_ld} -static -pthread -L${mistveil_gcc_dir}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${mistveil_link_init}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${mistveil_link_init}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${mistveil_link_init}")

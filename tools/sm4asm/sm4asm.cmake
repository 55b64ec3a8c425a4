# sm4asm_assemble(SOURCE <file.asm> HEADER <out.h> SYMBOL <name> BLOB <out.dxbc> [DEFINES <name>...])
# Assembles a shader at build time into a header of constant bytecode (namespace
# mistveil) and the raw container. sm4asm runs on the build machine: natively it
# is the `sm4asm` target of this build; in a cross build it is built with the
# host's compiler as a standalone project of tools/sm4asm.
include_guard(GLOBAL)

if(CMAKE_CROSSCOMPILING)
    include(ExternalProject)
    set(SM4ASM_HOST_CXX_COMPILER "c++" CACHE STRING "The build machine's C++ compiler, for sm4asm")
    set(_sm4asm_dir ${CMAKE_BINARY_DIR}/sm4asm-host)
    ExternalProject_Add(sm4asm_host
        SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
        BINARY_DIR ${_sm4asm_dir}
        CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${SM4ASM_HOST_CXX_COMPILER}
        INSTALL_COMMAND ""
        BUILD_ALWAYS TRUE
        BUILD_BYPRODUCTS ${_sm4asm_dir}/sm4asm)
    set_property(GLOBAL PROPERTY SM4ASM_COMMAND ${_sm4asm_dir}/sm4asm)
    set_property(GLOBAL PROPERTY SM4ASM_DEPENDS sm4asm_host ${_sm4asm_dir}/sm4asm)
else()
    # Target names resolve at generate time, so tools/sm4asm may come later.
    set_property(GLOBAL PROPERTY SM4ASM_COMMAND sm4asm)
    set_property(GLOBAL PROPERTY SM4ASM_DEPENDS sm4asm)
endif()

function(sm4asm_assemble)
    cmake_parse_arguments(A "" "SOURCE;HEADER;SYMBOL;BLOB" "DEFINES" ${ARGN})
    set(defines)
    foreach(name ${A_DEFINES})
        list(APPEND defines --define ${name})
    endforeach()
    get_property(command GLOBAL PROPERTY SM4ASM_COMMAND)
    get_property(depends GLOBAL PROPERTY SM4ASM_DEPENDS)
    get_filename_component(name ${A_SOURCE} NAME)
    add_custom_command(OUTPUT ${A_HEADER} ${A_BLOB}
        COMMAND ${command} ${A_SOURCE} -o ${A_BLOB} --header ${A_HEADER} --symbol ${A_SYMBOL} ${defines}
        DEPENDS ${A_SOURCE} ${depends}
        COMMENT "Assembling ${name}"
        VERBATIM)
endfunction()

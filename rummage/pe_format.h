// The numbers of the PE file format that the image reader and rummage_check
// read by: signatures, header kinds, machines and flags.
#pragma once

#include <cstdint>

namespace mistveil {

inline constexpr std::uint16_t dos_signature = 0x5A4D;     // "MZ"
inline constexpr std::uint32_t pe_signature = 0x00004550;  // "PE\0\0"
inline constexpr std::uint16_t optional_magic_pe32 = 0x10B;
inline constexpr std::uint16_t optional_magic_pe32_plus = 0x20B;

inline constexpr std::uint16_t machine_x64 = 0x8664;
inline constexpr std::uint16_t machine_x86 = 0x14C;
inline constexpr std::uint16_t file_characteristic_dll = 0x2000;

inline constexpr std::uint64_t section_header_size = 40;
inline constexpr std::uint32_t section_characteristic_execute = 0x20000000;

inline constexpr std::uint32_t exception_directory = 3;
inline constexpr std::uint64_t unwind_entry_size = 12;  // BeginAddress, EndAddress, UnwindInfo

}  // namespace mistveil

// DXBC containers: chunk layout and the container checksum.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mistveil::sm4asm {

struct Chunk {
    std::array<char, 4> fourcc{};
    std::vector<std::uint8_t> data;
};

// The 16-byte checksum of a whole container (bytes 20 to the end are covered).
// The container must be at least 20 bytes long.
std::array<std::uint8_t, 16> dxbc_checksum(std::span<const std::uint8_t> container);

// "DXBC", checksum, version 1, size, chunk offsets, then the chunks.
std::vector<std::uint8_t> build_container(const std::vector<Chunk>& chunks);

// Splits a container into its chunks. Empty with `error` set when the bytes are
// not a well-formed container. The checksum is not checked here.
std::optional<std::vector<Chunk>> parse_container(std::span<const std::uint8_t> bytes, std::string& error);

bool checksum_matches(std::span<const std::uint8_t> container);

// The program of a container's SHDR chunk as 32-bit tokens, from the version
// token to the end its length token gives. Empty with `error` set when there is
// no SHDR chunk or its length is wrong.
std::optional<std::vector<std::uint32_t>> program_tokens(const std::vector<Chunk>& chunks, std::string& error);

}  // namespace mistveil::sm4asm

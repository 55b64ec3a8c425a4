/*
 * Packs chunks into a DXBC container and takes one apart again. build_container() lays out header,
 * offset table and chunks, then stamps the checksum; parse_container() checks the sizes and
 * offsets it reads and copies the chunks out. Parsing does not look at the checksum, which
 * checksum_matches() compares separately. program_tokens() then picks the shader program out of
 * the parsed chunks as 32-bit words. Failures in parsing come back as an empty optional with
 * `error` filled in.
 */
#include "dxbc.h"

#include <cstring>

namespace mistveil::sm4asm {
namespace {

// `c` must lie between 1 and 31, since a shift by 32 is undefined. The shift table below stays
// between 4 and 23.
std::uint32_t rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// MD5's compression function on one 64-byte block.
void md5_compress(std::uint32_t state[4], const std::uint8_t* block) {
    static constexpr std::uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    // Rotation counts, one row for each round of sixteen steps.
    static constexpr int s[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = le32(block + 4 * i);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Each round has its own mixing function and its own order of message words. At step 17, for
    // instance, g is (5 * 17 + 1) % 16 = 6.
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Computed before the variables move along, because it needs the old a, b, c and d.
        const std::uint32_t rotated = rotl(a + f + k[i] + m[g], s[i]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

constexpr std::size_t header_size = 32;

}  // namespace

// Needs at least 20 bytes, or the length below wraps around. The stored checksum sits in bytes 4
// to 19, outside the hashed range, so the result is the same before and after it is written.
std::array<std::uint8_t, 16> dxbc_checksum(std::span<const std::uint8_t> container) {
    // MD5's compression over bytes 20.., with a padding of the container's own:
    // the bit count goes first in the last block and a derived word last.
    const std::uint8_t* data = container.data() + 20;
    const std::uint32_t length = std::uint32_t(container.size() - 20);
    const std::uint32_t bits = length * 8;
    std::uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

    // Full blocks go straight from the container. With 100 bytes to hash, one block of 64 is taken
    // here and 36 bytes remain.
    const std::uint32_t whole = length / 64 * 64;
    for (std::uint32_t offset = 0; offset < whole; offset += 64) md5_compress(state, data + offset);

    const std::uint32_t rest = length - whole;
    std::uint8_t block[64] = {};
    // The final block needs 4 bytes for the bit count, 1 for the 0x80 marker and 4 for the last
    // word, which leaves room for 55 data bytes. At 55 the marker lands on byte 59, just ahead of
    // the last word at 60.
    if (rest < 56) {
        put_le32(block, bits);
        std::memcpy(block + 4, data + whole, rest);
        block[4 + rest] = 0x80;
        // Equals twice the byte length plus one: 100 bytes are 800 bits, giving 201.
        put_le32(block + 60, (bits >> 2) | 1);
        md5_compress(state, block);
    } else {
        // With 56 to 63 bytes left, the data and marker fill a block of their own. The bit count
        // and last word follow in a second block that is otherwise zero, so the buffer must be
        // cleared in between.
        std::memcpy(block, data + whole, rest);
        block[rest] = 0x80;
        md5_compress(state, block);
        std::memset(block, 0, sizeof block);
        put_le32(block, bits);
        put_le32(block + 60, (bits >> 2) | 1);
        md5_compress(state, block);
    }

    std::array<std::uint8_t, 16> sum{};
    for (int i = 0; i < 4; ++i) put_le32(sum.data() + 4 * i, state[i]);
    return sum;
}

// Lays out a 32-byte header, one offset per chunk, then the chunks, each with a tag and a size in
// front. Chunk data is padded with zeros to a multiple of four. Chunks of 5 and 8 bytes give 32 +
// 8 + 16 + 16 = 72 bytes, with offsets 40 and 56.
std::vector<std::uint8_t> build_container(const std::vector<Chunk>& chunks) {
    std::size_t size = header_size + 4 * chunks.size();
    for (const Chunk& chunk : chunks) size += 8 + (chunk.data.size() + 3) / 4 * 4;

    std::vector<std::uint8_t> out(size, 0);
    std::memcpy(out.data(), "DXBC", 4);
    put_le32(out.data() + 20, 1);
    put_le32(out.data() + 24, std::uint32_t(size));
    put_le32(out.data() + 28, std::uint32_t(chunks.size()));
    std::size_t offset = header_size + 4 * chunks.size();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const Chunk& chunk = chunks[i];
        const std::size_t padded = (chunk.data.size() + 3) / 4 * 4;
        put_le32(out.data() + header_size + 4 * i, std::uint32_t(offset));
        std::memcpy(out.data() + offset, chunk.fourcc.data(), 4);
        // The padded size is stored, so a 5-byte chunk comes back from parse_container() as 8
        // bytes ending in three zeros.
        put_le32(out.data() + offset + 4, std::uint32_t(padded));
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (!chunk.data.empty()) std::memcpy(out.data() + offset + 8, chunk.data.data(), chunk.data.size());
        offset += 8 + padded;
    }
    // Has to come last, as the sum covers everything from byte 20 on, including the size, the
    // count and the offset table.
    const auto sum = dxbc_checksum(out);
    std::memcpy(out.data() + 4, sum.data(), sum.size());
    return out;
}

// Returns copies of the chunks in offset-table order, so they do not depend on `bytes` afterwards.
// `error` is written only on failure.
std::optional<std::vector<Chunk>> parse_container(std::span<const std::uint8_t> bytes, std::string& error) {
    if (bytes.size() < header_size || std::memcmp(bytes.data(), "DXBC", 4) != 0) {
        error = "not a DXBC container";
        return std::nullopt;
    }
    if (le32(bytes.data() + 24) != bytes.size()) {
        error = "the container's size field does not match its length";
        return std::nullopt;
    }
    const std::uint32_t count = le32(bytes.data() + 28);
    // Dividing the space left, rather than multiplying the count, keeps a huge count from
    // overflowing.
    if (count > (bytes.size() - header_size) / 4) {
        error = "the chunk count runs past the end";
        return std::nullopt;
    }
    std::vector<Chunk> chunks;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t offset = le32(bytes.data() + header_size + 4 * i);
        // Leaves room for the chunk's 8-byte tag and size. The container has at least 32 bytes
        // here, so the subtraction cannot wrap.
        if (offset % 4 != 0 || offset > bytes.size() - 8) {
            error = "chunk " + std::to_string(i) + " lies outside the container";
            return std::nullopt;
        }
        const std::uint32_t size = le32(bytes.data() + offset + 4);
        // Safe to subtract because the offset check above ensured offset + 8 is within the
        // container.
        if (size > bytes.size() - offset - 8) {
            error = "chunk " + std::to_string(i) + " runs past the end";
            return std::nullopt;
        }
        Chunk chunk;
        std::memcpy(chunk.fourcc.data(), bytes.data() + offset, 4);
        chunk.data.assign(bytes.begin() + offset + 8, bytes.begin() + offset + 8 + size);
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

// Containers shorter than the header count as a mismatch, which also keeps dxbc_checksum() within
// its minimum length.
bool checksum_matches(std::span<const std::uint8_t> container) {
    if (container.size() < header_size) return false;
    const auto sum = dxbc_checksum(container);
    return std::memcmp(sum.data(), container.data() + 4, 16) == 0;
}

// Converts the SHDR chunk to words. If several chunks have that tag, the last one is used.
std::optional<std::vector<std::uint32_t>> program_tokens(const std::vector<Chunk>& chunks, std::string& error) {
    const Chunk* shdr = nullptr;
    for (const Chunk& chunk : chunks)
        if (std::memcmp(chunk.fourcc.data(), "SHDR", 4) == 0) shdr = &chunk;
    if (!shdr) {
        error = "the container has no SHDR chunk";
        return std::nullopt;
    }
    // Eight bytes are the two leading tokens, version and length, so tokens[1] below can be read.
    if (shdr->data.size() % 4 != 0 || shdr->data.size() < 8) {
        error = "the SHDR chunk is malformed";
        return std::nullopt;
    }
    std::vector<std::uint32_t> tokens(shdr->data.size() / 4);
    for (std::size_t i = 0; i < tokens.size(); ++i) tokens[i] = le32(shdr->data.data() + 4 * i);
    if (tokens[1] > tokens.size() || tokens[1] < 2) {
        error = "the program's length token is wrong";
        return std::nullopt;
    }
    // The length token counts all tokens, itself and the version included. Anything after that is
    // cut off: a chunk of 20 words with length 18 yields 18.
    tokens.resize(tokens[1]);
    return tokens;
}

}  // namespace mistveil::sm4asm

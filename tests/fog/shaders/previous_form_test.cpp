// The shipped fog shaders, as the renderer picks them (with mist 0 the one
// without the noise), against the previous form (tests/fog/shaders/
// previous_form/fog_ps.asm, the one that ran the mist on every pixel): the same
// bits on every texel of every target format the frame may have, blended with
// the renderer's own fog blend state over a backdrop of arbitrary bits, on a
// table of scenes; and the same shader output wherever it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "d3d_harness.h"
#include "ground_camera.h"
#include "fog/fog_renderer_win32.h"
#include "previous_form/fog_ps.h"
#include "straight_ahead.h"

namespace mistveil::fog_test {
namespace {

using fog_reference::DepthImage;

// A camera looking down at the ground, the character `ahead` metres along the view;
// a depth image of three quarters of the viewport whose metres come from `metres`.
template <typename Metres>
Scene scene(float ahead, float range, float edge, float mist, Metres metres) {
    Scene s = ground_scene(64, 40);
    ShaderConstants& c = s.constants;
    for (int i = 0; i < 3; ++i) c.centre[i] = c.camera_position[i] + ahead * c.forward[i] + (i == 0 ? -2.0f : 0.0f);
    c.range_m = range;
    c.edge_m = edge;
    c.colour[0] = 0.55f;
    c.colour[1] = 0.6f;
    c.colour[2] = 0.7f;
    c.mist = mist;
    c.time_s = 37.25f;
    s.depth.width = 48;
    s.depth.height = 30;
    for (unsigned y = 0; y < s.depth.height; ++y)
        for (unsigned x = 0; x < s.depth.width; ++x) s.depth.texels.push_back(metres(x, y) / c.depth_scale);
    return s;
}

// Slopes, steps and a band of sky: distances from a few metres to far past the range.
float mixed(unsigned x, unsigned y) {
    float metres = 4.0f + 80.0f * (0.5f + 0.5f * std::sin(0.31f * float(x) + 0.17f * float(y)));
    if ((x / 7 + y / 5) % 3 == 0) metres *= 0.5f;
    return y < 4 ? 5000.0f : metres;
}

struct Share {  // the least share of pixels of each kind that a scene must hold
    float none = 0, partial = 0, full = 0, missed = 0;
};

struct SceneCase {
    const char* name;
    Scene scene;
    Share share;
};

void PrintTo(const SceneCase& c, std::ostream* out) { *out << c.name; }

std::vector<SceneCase> scenes() {
    std::vector<SceneCase> table = {
        {"near",
         scene(6.0f, 25.0f, 6.0f, 0.6f, [](unsigned x, unsigned y) { return 1.0f + 0.1f * float(x + y); }),
         {1.0f}},
        {"in the edge",
         scene(6.0f, 25.0f, 6.0f, 0.6f,
               [](unsigned x, unsigned y) { return 23.0f + 0.1f * float(x) + 0.05f * float(y); }),
         {0, 0.5f}},
        {"far", scene(6.0f, 25.0f, 6.0f, 0.6f, [](unsigned x, unsigned) { return 60.0f + float(x); }), {0, 0, 1.0f}},
        {"sky", scene(6.0f, 25.0f, 6.0f, 0.6f, [](unsigned, unsigned) { return 5000.0f; }), {0, 0, 1.0f}},
        // The character far ahead: rays near the frame's edges miss the outer sphere.
        {"the ray missing the sphere", scene(45.0f, 25.0f, 6.0f, 0.6f, mixed), {0.05f, 0.05f, 0.05f, 0.05f}},
        {"mist 0", scene(6.0f, 25.0f, 6.0f, 0.0f, mixed), {0.1f, 0.04f, 0.1f}},
        {"mist 1", scene(6.0f, 25.0f, 6.0f, 1.0f, mixed), {0.1f, 0.04f, 0.1f}},
        {"edge 0", scene(6.0f, 25.0f, 0.0f, 0.6f, mixed), {0.1f, 0, 0.1f}},
        // inner clamps to 0: no pixel lies nearer than the band.
        {"edge over twice the range", scene(6.0f, 10.0f, 30.0f, 0.6f, mixed), {0, 0.3f, 0.05f}},
    };
    // Edge 0 with every distance at the range or beyond, the middle one exactly there.
    SceneCase at_range{"edge 0 at the range", {}, {0, 0, 1.0f}};
    at_range.scene.width = at_range.scene.height = 101;
    at_range.scene.constants = fog_reference::straight_ahead(101.0f);
    at_range.scene.constants.edge_m = 0.0f;
    at_range.scene.depth = {1, 1, {0.3f}};
    table.push_back(at_range);
    return table;
}

// Formats a world stage's target may have, with the bytes of one texel.
struct Format {
    DXGI_FORMAT format;
    unsigned texel_bytes;
    const char* name;
};
constexpr Format formats[] = {
    {DXGI_FORMAT_R8G8B8A8_UNORM, 4, "R8G8B8A8_UNORM"},
    {DXGI_FORMAT_B8G8R8A8_UNORM, 4, "B8G8R8A8_UNORM"},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 4, "R8G8B8A8_UNORM_SRGB"},
    {DXGI_FORMAT_R10G10B10A2_UNORM, 4, "R10G10B10A2_UNORM"},
    {DXGI_FORMAT_R11G11B10_FLOAT, 4, "R11G11B10_FLOAT"},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, 8, "R16G16B16A16_FLOAT"},
    {DXGI_FORMAT_R32G32B32A32_FLOAT, 16, "R32G32B32A32_FLOAT"},
};

// Arbitrary bits, so that every kind of value lies under the fog; the float
// formats' first texels hold the values a blend is most likely to change.
Harness::Target backdrop(const Format& f, unsigned width, unsigned height) {
    Harness::Target t{f.format, width, height, f.texel_bytes,
                      std::vector<std::uint8_t>(width * height * f.texel_bytes)};
    std::uint32_t state = 0x2545F491u;
    for (auto& byte : t.texels) {
        state = state * 1664525u + 1013904223u;
        byte = std::uint8_t(state >> 24);
    }
    if (f.format == DXGI_FORMAT_R32G32B32A32_FLOAT) {
        const std::uint32_t special[] = {0x80000000u, 0x00000000u, 0x00000001u, 0x80000001u, 0x007FFFFFu,
                                         0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7F800001u, 0x3F800000u};
        std::memcpy(t.texels.data(), special, sizeof special);
    } else if (f.format == DXGI_FORMAT_R16G16B16A16_FLOAT) {
        const std::uint16_t special[] = {0x8000, 0x0000, 0x0001, 0x8001, 0x03FF,
                                         0x7C00, 0xFC00, 0x7E00, 0x3C00, 0x7BFF};
        std::memcpy(t.texels.data(), special, sizeof special);
    }
    return t;
}

struct Devices {
    Harness harness;
    FogRenderer renderer;
    ComPtr<ID3D11PixelShader> previous;
    std::string error;

    Devices() {
        if (!harness.error().empty()) {
            error = harness.error();
        } else if (!renderer.create(harness.device())) {
            error = "the fog's objects could not be made";
        } else if (FAILED(harness.device()->CreatePixelShader(previous_fog_ps_bytecode, sizeof previous_fog_ps_bytecode,
                                                              nullptr, &previous))) {
            error = "the previous form could not be made";
        }
    }
};

Devices& devices() {
    static Devices instance;
    return instance;
}

std::uint32_t bits(float value) {
    std::uint32_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

class PreviousForm : public testing::TestWithParam<SceneCase> {
protected:
    void SetUp() override { ASSERT_EQ(devices().error, ""); }
};

TEST_P(PreviousForm, TheSceneHoldsWhatItIsNamedFor) {
    const SceneCase& k = GetParam();
    const Scene& s = k.scene;
    int none = 0, partial = 0, full = 0, missed = 0;
    for (unsigned y = 0; y < s.height; ++y) {
        for (unsigned x = 0; x < s.width; ++x) {
            const auto p = fog_reference::fog_pixel(s.constants, s.depth, float(x) + 0.5f, float(y) + 0.5f);
            none += p.alpha == 0.0f;
            partial += p.alpha > 0.0f && p.alpha < 1.0f;
            full += p.alpha == 1.0f;
            missed += p.exit == 0.0f;
        }
    }
    const float pixels = float(s.width * s.height);
    EXPECT_GE(float(none), k.share.none * pixels) << k.name;
    EXPECT_GE(float(partial), k.share.partial * pixels) << k.name;
    EXPECT_GE(float(full), k.share.full * pixels) << k.name;
    EXPECT_GE(float(missed), k.share.missed * pixels) << k.name;
}

TEST_P(PreviousForm, BlendedFramesAreTheSameBitForBit) {
    const SceneCase& k = GetParam();
    const Scene& s = k.scene;
    Devices& d = devices();
    for (const Format& f : formats) {
        const Harness::Target target = backdrop(f, s.width, s.height);
        const auto before =
            d.harness.draw_over(d.previous.Get(), d.renderer.fog_blend.Get(), s.constants, s.depth, target);
        const auto after = d.harness.draw_over(d.renderer.fog_shader_for(s.constants.mist), d.renderer.fog_blend.Get(),
                                               s.constants, s.depth, target);
        ASSERT_EQ(before.size(), target.texels.size()) << f.name;
        ASSERT_EQ(after.size(), target.texels.size()) << f.name;
        if (k.share.partial + k.share.full > 0) {
            ASSERT_NE(before, target.texels) << k.name << ", " << f.name << ": the fog drew nothing";
        } else {
            // Where nothing is covered: how many texels the blend of alpha 0 changed, that
            // a pixel left alone (discarded) would have kept; the shader writes zeros
            // and stops instead, so that even these keep their old bits.
            int changed = 0;
            for (std::size_t texel = 0; texel < s.width * s.height; ++texel)
                changed += std::memcmp(&before[texel * f.texel_bytes], &target.texels[texel * f.texel_bytes],
                                       f.texel_bytes) != 0;
            std::printf("%s: the blend of alpha 0 changed %d of %u texels\n", f.name, changed, s.width * s.height);
        }
        for (std::size_t texel = 0; texel < s.width * s.height; ++texel) {
            const std::size_t at = texel * f.texel_bytes;
            ASSERT_EQ(std::memcmp(&before[at], &after[at], f.texel_bytes), 0)
                << k.name << ", " << f.name << ": texel " << texel % s.width << ", " << texel / s.width;
        }
    }
}

TEST_P(PreviousForm, TheShaderWritesTheSameWhereverItShows) {
    // Unblended: every pixel keeps its alpha bits, and its colour wherever alpha is
    // not 0; a pixel of alpha 0 writes either the colour it wrote before or, having
    // stopped early, (0, 0, 0, 0). In the near scene every pixel stops early.
    const SceneCase& k = GetParam();
    const Scene& s = k.scene;
    Devices& d = devices();
    const Format& f = formats[6];
    const Harness::Target target = backdrop(f, s.width, s.height);
    const auto before = d.harness.draw_over(d.previous.Get(), nullptr, s.constants, s.depth, target);
    const auto after =
        d.harness.draw_over(d.renderer.fog_shader_for(s.constants.mist), nullptr, s.constants, s.depth, target);
    ASSERT_EQ(before.size(), target.texels.size());
    ASSERT_EQ(after.size(), target.texels.size());
    int stopped = 0;
    for (std::size_t texel = 0; texel < s.width * s.height; ++texel) {
        std::uint32_t was[4], now[4];
        std::memcpy(was, &before[texel * 16], 16);
        std::memcpy(now, &after[texel * 16], 16);
        const std::string where =
            std::string(k.name) + ": pixel " + std::to_string(texel % s.width) + ", " + std::to_string(texel / s.width);
        ASSERT_EQ(now[3], was[3]) << where;
        const bool same = std::memcmp(was, now, 16) == 0;
        const bool zeros = now[0] == 0 && now[1] == 0 && now[2] == 0 && now[3] == 0;
        if (was[3] == bits(0.0f)) {
            ASSERT_TRUE(same || zeros) << where;
            stopped += zeros && !same;
        } else {
            ASSERT_TRUE(same) << where;
        }
    }
    if (std::string(k.name) == "near") {
        EXPECT_EQ(stopped, int(s.width * s.height));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PreviousForm, testing::ValuesIn(scenes()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
}  // namespace mistveil::fog_test

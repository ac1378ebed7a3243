// Words 13 and 14 of "ztcfg.dat" reach the layer textures: 16-bit texels
// (use_16bit_textures) and their dithering (texture_switch), on the
// recording device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/frame/settings.h"
#include "engine/render/gpu_device.h"
#include "engine/render/layer_textures.h"
#include "platform/gpu.h"
#include "platform/platform.h"
#include "tests/render/render_fixture.h"

namespace {

class TextureSettings : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    fake_gpu_reset();
    reset_renderer_state();
    saved = g_settings;
  }
  void TearDown() override {
    release_d3d_device();
    g_settings = saved;
    RenderTest::TearDown();
  }
  // The words as the settings file gives them, a device, one textured
  // 8 x 4 layer: the bits its texture was made with and what it holds.
  int texture_of(u32 word13, u32 word14, std::vector<u32>* held) {
    g_settings = EngineSettings{};
    u32 words[kSettingsWords] = {};
    words[13] = word13;
    words[14] = word14;
    apply_engine_settings_words(words, kSettingsWords);
    EXPECT_EQ(init_d3d(), 0);
    LayerImage* im = leaf("W0/t" + std::to_string(word13) + std::to_string(word14), 0, 0, 8, 4, 7);
    for (i32 i = 0; i < 32; ++i) im->pixels[i] = 0xFF000000u | static_cast<u32>(i * 0x010305);
    im->content_kind = 1;
    EXPECT_EQ(create_layer_textures_for(im, 0, 0), 0);
    held->assign(static_cast<size_t>(im->texture_set.tile_widths[0]) * im->texture_set.tile_heights[0], 0);
    EXPECT_EQ(g_platform.gpu->read_back(static_cast<GpuTexture>(im->textures[0]), held->data(), im->texture_set.tile_widths[0],
                                        im->texture_set.tile_heights[0]),
              0);
    int bits = 0;
    for (const std::string& c : fake_gpu_calls())
      if (c.rfind("create_texture ", 0) == 0) bits = std::stoi(c.substr(c.rfind(' ') + 1));  // the layer's is last
    release_d3d_device();
    fake_gpu_reset();
    reset_renderer_state();
    return bits;
  }
  EngineSettings saved;
};

}  // namespace

TEST_F(TextureSettings, SixteenBitTexelsAndTheirDithering) {
  std::vector<u32> full, plain16, dithered16;
  EXPECT_EQ(texture_of(0, 1, &full), 32);
  EXPECT_EQ(texture_of(1, 0, &plain16), 16);
  EXPECT_EQ(texture_of(1, 1, &dithered16), 16);
  // Without dithering every channel is cut to 4 bits; dithered, the recording
  // device keeps what it was given (the real one spreads the cut).
  ASSERT_FALSE(full.empty());
  EXPECT_NE(plain16, full);
  for (u32 p : plain16)
    for (int shift = 0; shift < 32; shift += 8) EXPECT_EQ(((p >> shift) & 0xFF) % 17, 0u) << std::hex << p;
  EXPECT_EQ(dithered16, full);
}

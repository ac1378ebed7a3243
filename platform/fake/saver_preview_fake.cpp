/*
 * A preview service for tests that records its last run (parent, size, first pixel) and answers
 * the result set by the reset. After stop, runs record nothing and answer 0 until the next reset.
 */
#include "platform/saver_preview.h"

namespace {
FakeSaverPreviewCall g_last;
bool g_called = false;
int g_result = 0;
bool g_stopped = false;

int fake_run(unsigned long parent, const std::uint32_t* pixels, int width, int height) {
  if (g_stopped) return 0;
  // The first pixel is read only when there is an image of at least 1 x 1.
  g_last = FakeSaverPreviewCall{parent, width, height, pixels && width > 0 && height > 0 ? pixels[0] : 0};
  g_called = true;
  return g_result;
}
void fake_stop() { g_stopped = true; }
}  // namespace

const PlatformSaverPreview kFakeSaverPreview = {fake_run, fake_stop};

const FakeSaverPreviewCall* fake_saver_preview_last() { return g_called ? &g_last : nullptr; }
void fake_saver_preview_reset(int result) {
  g_called = false;
  g_result = result;
  g_stopped = false;
}

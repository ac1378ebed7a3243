// The hosted Flash control's contract: the same cases on the fake control
// (tests/support/fake_flash_control.h) and on the "atl.dll" stand-in,
// libatl.so (Ruffle in a WebKitGTK view). The real cases need a display;
// they run when KL_FLASH_CONTRACT_REAL is set (tests/e2e/flash_contract.sh
// starts Xvfb and sets it) and are skipped otherwise. Movies are written
// by the test (tests/support/swf_writer.h).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/sound/flash_control.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/platform.h"
#include "platform/ui.h"
#include "tests/support/fake_flash_control.h"
#include "tests/support/swf_writer.h"

namespace {

std::int64_t plain_proc(UiWindow w, std::uint32_t msg, std::uint64_t wp, std::int64_t lp) {
  return g_platform.ui->def_window_proc(w, msg, wp, lp);
}

class FlashControlContract : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    char folder[] = "/tmp/klflashcXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    movie_ = SwfMovie{};
    movie_.frames = 30;
    movie_.frame_rate = 15;
    ASSERT_TRUE(write_swf_file(folder_ + "/Clip.SWF", movie_));
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + folder_).c_str()); }
  bool real() const { return GetParam() == "ruffle"; }
  void SetUp() override {
    saved_ = g_platform;
    if (real()) {
      if (!std::getenv("KL_FLASH_CONTRACT_REAL")) GTEST_SKIP() << "the real control runs under Xvfb";
      g_platform.ui = &kGtkUi;
      g_platform.clock = &kPosixClock;
      g_platform.dynlib = &kPosixDynLib;
      dynlib_set_search_folder(KL_OUT_DIR);
      ASSERT_EQ(g_platform.ui->available(), 1);
    } else {
      fake_ui_reset();
      fake_dynlib_clear();
      fake_flash_register();
      g_platform.ui = &kFakeUi;
      g_platform.clock = &kFakeClock;
      g_platform.dynlib = &kFakeDynLib;
    }
    lib_ = g_platform.dynlib->load("ATL.DLL");
    ASSERT_NE(lib_, nullptr) << g_platform.dynlib->last_error();
    init_ = reinterpret_cast<AtlAxWinInitFn>(g_platform.dynlib->symbol(lib_, "AtlAxWinInit"));
    create_ = reinterpret_cast<AtlAxCreateControlFn>(g_platform.dynlib->symbol(lib_, "AtlAxCreateControl"));
    get_ = reinterpret_cast<AtlAxGetControlFn>(g_platform.dynlib->symbol(lib_, "AtlAxGetControl"));
    ASSERT_TRUE(init_ && create_ && get_);
    init_();
    UiWindowDesc d;
    d.class_name = "flashcontract";
    d.title = "flash";
    d.client_width = 400;
    d.client_height = 300;
    d.style = ui::kWsCaption;
    d.proc = plain_proc;
    window_ = g_platform.ui->create_window(&d);
    ASSERT_NE(window_, kNoWindow);
    g_platform.ui->show_window(window_, ui::kSwShow);
    child_ = g_platform.ui->create_child_area(window_, "zt_fls", 20, 10, 320, 240);
    ASSERT_NE(child_, 0u);
  }
  void TearDown() override {
    if (flash_) flash_->methods->release(flash_);
    if (child_) gone();
    if (window_) g_platform.ui->destroy_window(window_);
    pump(50);
    if (lib_) g_platform.dynlib->unload(lib_);
    if (real()) dynlib_set_search_folder(nullptr);
    g_platform = saved_;
  }
  void gone() {
    g_platform.ui->destroy_child_area(child_);
    if (!real()) fake_flash_child_gone(child_);
    pump(20);
  }
  // Time passes: the desktop's events are taken in (the real view runs on
  // them) and the fake's time moves on as much.
  void pump(std::uint32_t ms) {
    const std::uint32_t start = g_platform.clock->now_ms();
    do {
      g_platform.ui->process_desktop_events();
      UiMessage m;
      while (g_platform.ui->peek_message(&m, 1)) g_platform.ui->dispatch_message(&m);
      g_platform.clock->sleep_ms(10);
      if (!real()) fake_flash_advance(0.01);
    } while (g_platform.clock->now_ms() - start < ms);
  }
  // The Flash interface of a control made in the child area.
  FlashControl* open_control() {
    if (create_(kFlashClassId, child_, nullptr, nullptr) != 0) return nullptr;
    FlashControl* control = nullptr;
    if (get_(child_, &control) != 0 || !control) return nullptr;
    FlashControl* flash = nullptr;
    const int q = control->methods->query_interface(control, kFlashInterfaceId, &flash);
    control->methods->release(control);
    return q == 0 ? flash : nullptr;
  }
  std::int32_t frame() {
    std::int32_t f = -1;
    EXPECT_EQ(flash_->methods->current_frame(flash_, &f), 0);
    return f;
  }
  std::int16_t playing() {
    std::int16_t p = 1;
    EXPECT_EQ(flash_->methods->get_playing(flash_, &p), 0);
    return p;
  }
  std::string path(const char* name) { return folder_ + "/" + name; }

  static std::string folder_;
  static SwfMovie movie_;
  Platform saved_;
  DynLib* lib_ = nullptr;
  AtlAxWinInitFn init_ = nullptr;
  AtlAxCreateControlFn create_ = nullptr;
  AtlAxGetControlFn get_ = nullptr;
  UiWindow window_ = kNoWindow;
  std::uint32_t child_ = 0;
  FlashControl* flash_ = nullptr;
};
std::string FlashControlContract::folder_;
SwfMovie FlashControlContract::movie_;

TEST_P(FlashControlContract, OnlyTheFlashClassAndInterfaceAreMade) {
  EXPECT_NE(create_("{00000000-0000-0000-0000-000000000000}", child_, nullptr, nullptr), 0);
  FlashControl* control = nullptr;
  EXPECT_NE(get_(child_, &control), 0);
  EXPECT_EQ(control, nullptr);
  EXPECT_NE(create_(kFlashClassId, 0, nullptr, nullptr), 0);
  // The class id compares without case.
  std::string upper = kFlashClassId;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(create_(upper.c_str(), child_, nullptr, nullptr), 0);
  // One control to an area.
  EXPECT_NE(create_(kFlashClassId, child_, nullptr, nullptr), 0);
  ASSERT_EQ(get_(child_, &control), 0);
  ASSERT_NE(control, nullptr);
  FlashControl* other = nullptr;
  EXPECT_NE(control->methods->query_interface(control, "{d27cdb6d-ae6d-11cf-96b8-444553540000}", &other), 0);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(control->methods->query_interface(control, kFlashInterfaceId, &flash_), 0);
  EXPECT_EQ(flash_, control);
  control->methods->release(control);
  FlashControl* none = nullptr;
  EXPECT_NE(get_(child_ + 1000, &none), 0);
}

TEST_P(FlashControlContract, AMoviePlaysFromItsHeaderFramesAndItsFrameMovesOn) {
  flash_ = open_control();
  ASSERT_NE(flash_, nullptr);
  EXPECT_EQ(playing(), 0);  // nothing put in
  // The path is Shift-JIS with '\' and found without case, as the host
  // passes the project folder and the lower-cased name.
  std::string sjis = path("clip.swf");
  for (char& c : sjis)
    if (c == '/') c = '\\';
  ASSERT_EQ(flash_->methods->put_movie(flash_, sjis.c_str()), 0);
  std::int32_t total = -1;
  ASSERT_EQ(flash_->methods->get_total_frames(flash_, &total), 0);
  EXPECT_EQ(total, movie_.frames);
  ASSERT_EQ(flash_->methods->play(flash_), 0);
  EXPECT_EQ(playing(), -1);
  // The frame moves on from where it is, staying within the movie, while
  // the control plays (Ruffle's start may take seconds).
  const std::int32_t first = frame();
  EXPECT_GE(first, 0);
  std::int32_t now = first;
  for (int i = 0; i < 600 && now == first; ++i) {
    pump(100);
    now = frame();
  }
  EXPECT_NE(now, first);
  EXPECT_GE(now, 0);
  EXPECT_LT(now, movie_.frames);
  EXPECT_EQ(playing(), -1);
  // No variables are read.
  char value[16] = "x";
  EXPECT_NE(flash_->methods->get_variable(flash_, "zeetar", value, sizeof value), 0);
  EXPECT_STREQ(value, "");
}

TEST_P(FlashControlContract, AMissingMovieIsRefusedAndNeverPlays) {
  flash_ = open_control();
  ASSERT_NE(flash_, nullptr);
  EXPECT_NE(flash_->methods->put_movie(flash_, path("gone.swf").c_str()), 0);
  std::int32_t total = -1;
  ASSERT_EQ(flash_->methods->get_total_frames(flash_, &total), 0);
  EXPECT_EQ(total, 0);
  ASSERT_EQ(flash_->methods->play(flash_), 0);
  EXPECT_EQ(playing(), 0);
  EXPECT_EQ(frame(), 0);
}

TEST_P(FlashControlContract, TheControlGoesWithItsArea) {
  flash_ = open_control();
  ASSERT_NE(flash_, nullptr);
  ASSERT_EQ(flash_->methods->put_movie(flash_, path("Clip.SWF").c_str()), 0);
  flash_->methods->release(flash_);
  flash_ = nullptr;
  gone();
  const std::uint32_t old = child_;
  child_ = 0;
  FlashControl* control = nullptr;
  EXPECT_NE(get_(old, &control), 0);
  // A new area takes a new control.
  child_ = g_platform.ui->create_child_area(window_, "zt_fls", 0, 0, 100, 100);
  ASSERT_NE(child_, 0u);
  flash_ = open_control();
  EXPECT_NE(flash_, nullptr);
}

// A movie that asks for an address on this machine: the control plays it
// through a whole loop and more, and nothing connects to the address.
TEST_P(FlashControlContract, AMovieReachesNoNetwork) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof at;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
  SwfMovie asks = movie_;
  asks.frames = 6;
  asks.get_url = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/other.swf";
  ASSERT_TRUE(write_swf_file(path("asks.swf"), asks));
  flash_ = open_control();
  ASSERT_NE(flash_, nullptr);
  ASSERT_EQ(flash_->methods->put_movie(flash_, path("asks.swf").c_str()), 0);
  ASSERT_EQ(flash_->methods->play(flash_), 0);
  // Frame 0 (with the request) has run once the frame moved on; then two
  // more loops.
  std::int32_t now = frame();
  for (int i = 0; i < 600 && now == 0; ++i) {
    pump(100);
    now = frame();
  }
  EXPECT_NE(now, 0);
  pump(2 * 1000 * asks.frames / asks.frame_rate);
  const int peer = accept(listener, nullptr, nullptr);
  EXPECT_LT(peer, 0) << "the movie's request reached the address";
  if (peer >= 0) close(peer);
  close(listener);
}

INSTANTIATE_TEST_SUITE_P(Backends, FlashControlContract, ::testing::Values("fake", "ruffle"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace

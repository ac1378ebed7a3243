// The parts of the windowing service both backends share (see ui_common.h).
#include "platform/ui_common.h"

#include <cstring>

// operator[] creates a thread's queue the first time it is named, so a message can be queued for a
// thread that has not read yet. The notify runs only after the lock scope has closed, so the woken
// waiters do not block at once on the mutex.
void ui_queue_message(UiSharedState& s, std::thread::id thread, const UiMessage& message) {
  {
    std::lock_guard<std::recursive_mutex> g(s.mutex);
    s.queues[thread].push_back(message);
  }
  s.queue_signal.notify_all();
}

void ui_queue_quit(UiSharedState& s, int code) {
  // The quit message carries kNoWindow, so ui_dispatch_message answers 0 for it. The code is cast
  // into the unsigned wparam, so a negative code arrives as a large value.
  ui_queue_message(s, std::this_thread::get_id(), {kNoWindow, ui::kWmQuit, static_cast<std::uint64_t>(code), 0});
}

// Reading also creates an empty queue for the calling thread if it had none. With remove 0 the
// message is only peeked, so the next call returns the same message. Any nonzero remove pops it.
int ui_take_message(UiSharedState& s, UiMessage* out, int remove) {
  std::lock_guard<std::recursive_mutex> g(s.mutex);
  auto& q = s.queues[std::this_thread::get_id()];
  if (q.empty()) return 0;
  *out = q.front();
  if (remove) q.pop_front();
  return 1;
}

// Each step keeps the iterator that erase returns, so the message after an erased one is not
// skipped. Called with kNoWindow, this would also drop thread messages such as the quit message.
void ui_forget_window_messages(UiSharedState& s, UiWindow window) {
  std::lock_guard<std::recursive_mutex> g(s.mutex);
  for (auto& [thread, queue] : s.queues)
    for (auto q = queue.begin(); q != queue.end();) q = q->window == window ? queue.erase(q) : q + 1;
}

void ui_set_key(UiSharedState& s, int vk, int down) {
  std::lock_guard<std::recursive_mutex> g(s.mutex);
  if (vk < 0 || vk >= 256) return;
  // Worked bits: a key at 0 that is pressed becomes 0x80 plus the went-down bit. Pressed again
  // while held, it keeps whatever went-down bit it had, which is cleared if a read came in
  // between. Released, only the went-down bit survives, so the next read still sees the press.
  std::uint8_t& k = s.keys[vk];
  // A press of a key that was up is kept for the next read even if the key
  // is up again by then; a repeat of a held key is no new press.
  if (down) k = static_cast<std::uint8_t>(0x80 | (k & 0x80 ? k & ui::kKeyWentDown : ui::kKeyWentDown));
  else k = static_cast<std::uint8_t>(k & ui::kKeyWentDown);
}

// Clears both the down bit and any pending went-down mark.
void ui_clear_keys(UiSharedState& s) {
  std::lock_guard<std::recursive_mutex> g(s.mutex);
  for (auto& k : s.keys) k = 0;
}

// A read consumes the went-down marks. The copy still shows them, and then they are cleared in the
// shared state, so a press is reported to one read only. The down bit is left as it was.
void ui_get_keyboard_state(UiSharedState& s, std::uint8_t state[256]) {
  std::lock_guard<std::recursive_mutex> g(s.mutex);
  std::memcpy(state, s.keys, 256);
  for (auto& k : s.keys) k = static_cast<std::uint8_t>(k & ~ui::kKeyWentDown);
}

// Handles count up from next_drop and are never handed out twice while the counter does not wrap.
// The paths are copied into the table until ui_drop_finish.
std::uint64_t ui_add_drop(UiSharedState& s, const std::vector<std::string>& sjis_paths) {
  std::lock_guard<std::recursive_mutex> g(s.mutex);
  std::uint64_t h = s.next_drop++;
  s.drops[h] = sjis_paths;
  return h;
}

// An unknown or finished handle counts 0 files rather than failing.
int ui_drop_count(UiSharedState& s, std::uint64_t drop) {
  std::lock_guard<std::recursive_mutex> g(s.mutex);
  auto it = s.drops.find(drop);
  return it == s.drops.end() ? 0 : static_cast<int>(it->second.size());
}

// Gives -1 for an unknown handle or an index outside 0..count-1, and then *sjis_path is left
// untouched. Gives 0 on success.
int ui_drop_path(UiSharedState& s, std::uint64_t drop, int index, std::string* sjis_path) {
  std::lock_guard<std::recursive_mutex> g(s.mutex);
  auto it = s.drops.find(drop);
  if (it == s.drops.end() || index < 0 || index >= static_cast<int>(it->second.size())) return -1;
  *sjis_path = it->second[static_cast<std::size_t>(index)];
  return 0;
}

// After this, the count of the handle is 0 and its path gives -1. Erasing an unknown handle
// changes nothing.
void ui_drop_finish(UiSharedState& s, std::uint64_t drop) {
  std::lock_guard<std::recursive_mutex> g(s.mutex);
  s.drops.erase(drop);
}

// Negative client sizes count as 0, and equal sizes return without touching the image. The copy
// walks only the overlap of the old and new sizes, and each side is indexed with its own width.
// Example: 4x3 to 2x5 keeps columns 0..1 of rows 0..2, and rows 3..4 stay 0.
void ui_fit_shown(std::vector<std::uint32_t>* shown, int* width, int* height, int client_width,
                  int client_height) {
  const int cw = client_width > 0 ? client_width : 0;
  const int ch = client_height > 0 ? client_height : 0;
  if (cw == *width && ch == *height) return;
  // The element count is multiplied in size_t, so large client sizes do not overflow int.
  std::vector<std::uint32_t> next(static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch), 0);
  for (int y = 0; y < ch && y < *height; ++y)
    for (int x = 0; x < cw && x < *width; ++x)
      next[static_cast<std::size_t>(y) * cw + x] = (*shown)[static_cast<std::size_t>(y) * *width + x];
  shown->swap(next);
  *width = cw;
  *height = ch;
}

int ui_unseen_box_answer(std::uint32_t type) {
  // Only the low four bits of type pick the button kind. Kinds not listed answer OK.
  switch (type & 0xF) {
    case ui::kMbOkCancel:
    case ui::kMbYesNoCancel:
    case ui::kMbRetryCancel: return ui::kIdCancel;
    case ui::kMbYesNo: return ui::kIdNo;
    case ui::kMbAbortRetryIgnore: return ui::kIdAbort;
    default: return ui::kIdOk;
  }
}

int ui_box_letter_answer(std::uint32_t type, int letter) {
  // Lower-case ASCII letters are raised by the distance between the cases, so 'y' becomes 'Y'.
  // Every other value passes unchanged.
  if (letter >= 'a' && letter <= 'z') letter -= 'a' - 'A';
  switch (type & 0xF) {
    case ui::kMbYesNo:
      return letter == 'Y' ? ui::kIdYes : letter == 'N' ? ui::kIdNo : 0;
    case ui::kMbYesNoCancel:
      return letter == 'Y' ? ui::kIdYes : letter == 'N' ? ui::kIdNo : 0;
    case ui::kMbAbortRetryIgnore:
      return letter == 'A' ? ui::kIdAbort : letter == 'R' ? ui::kIdRetry : letter == 'I' ? ui::kIdIgnore : 0;
    case ui::kMbRetryCancel:
      // Cancel has no letter here. For OK and other kinds, no letter answers.
      return letter == 'R' ? ui::kIdRetry : 0;
    default:
      return 0;
  }
}

int ui_default_box_answer(std::uint32_t type) {
  switch (type & 0xF) {
    case ui::kMbYesNo:
    case ui::kMbYesNoCancel: return ui::kIdYes;
    case ui::kMbRetryCancel: return ui::kIdRetry;
    case ui::kMbAbortRetryIgnore: return ui::kIdAbort;
    default: return ui::kIdOk;
  }
}

std::int64_t ui_dispatch_message(const PlatformUi& backend, const UiMessage* m) {
  // A null message or a thread message goes nowhere and answers 0.
  if (!m || m->window == kNoWindow) return 0;
  return backend.send_message(m->window, m->message, m->wparam, m->lparam);
}

std::int64_t ui_def_window_proc(const PlatformUi& backend, UiWindow window, std::uint32_t msg,
                                std::uint64_t wp, std::int64_t lp) {
  if (msg == ui::kWmSysKeyDown) {
    // Alt with a letter or digit asks for the bar item of that mnemonic.
    if ((wp >= 'A' && wp <= 'Z') || (wp >= '0' && wp <= '9')) {
      // Letters are lowered before sending, so Alt+F sends 'f'. Digits pass as they are. Every
      // WM_SYSKEYDOWN is swallowed with 0, whether or not it sent anything.
      std::int64_t ch = wp >= 'A' && wp <= 'Z' ? static_cast<std::int64_t>(wp - 'A' + 'a') : static_cast<std::int64_t>(wp);
      backend.send_message(window, ui::kWmSysCommand, ui::kScKeyMenu, ch);
    }
    return 0;
  }
  if (msg == ui::kWmSysCommand) {
    // The low four bits of wparam are cleared before the command is compared.
    std::uint32_t cmd = static_cast<std::uint32_t>(wp) & 0xFFF0u;
    if (cmd == ui::kScKeyMenu) {
      // Only characters 1..127 are passed on, and only when the backend provides
      // open_bar_mnemonic. Otherwise SC_KEYMENU is still swallowed with 0.
      if (backend.open_bar_mnemonic && lp > 0 && lp < 128) backend.open_bar_mnemonic(window, static_cast<int>(lp));
      return 0;
    }
    // What WM_CLOSE answered becomes the answer of SC_CLOSE.
    if (cmd == ui::kScClose) return backend.send_message(window, ui::kWmClose, 0, 0);
    // A maximise or restore the desktop made is done: the report may come
    // late, after the desktop already went the other way (a busy engine
    // reads a maximise and the restore after it together), and making it
    // again would undo the later one.
    if ((cmd == ui::kScMaximize || cmd == ui::kScRestore) && lp == ui::kScMadeByDesktop) return 0;
    if (cmd == ui::kScMinimize) backend.show_window(window, ui::kSwMinimize);
    if (cmd == ui::kScMaximize) backend.show_window(window, ui::kSwMaximize);
    if (cmd == ui::kScRestore) backend.show_window(window, ui::kSwRestore);
    return 0;
  }
  // WM_CLOSE destroys the window and then falls through to answer 0. The caption test below cannot
  // match it.
  if (msg == ui::kWmClose) backend.destroy_window(window);
  // A caption press the desktop reports is a drag the desktop makes already.
  if (msg == ui::kWmNcLButtonDown && wp == ui::kHtCaption && lp != ui::kScMadeByDesktop)
    backend.begin_move_drag(window);
  return 0;
}

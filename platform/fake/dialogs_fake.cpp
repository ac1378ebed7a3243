// Dialogs answered from a script (tests).
#include <deque>
#include <functional>
#include <mutex>

#include "platform/dialogs.h"

namespace {
// The fake's one shared record, guarded by m. answers is the script that answer() takes from the
// front, calls keeps every dialog asked for, field is the single text field, and open_hook runs
// while a text-input dialog is open.
struct FakeDialogs {
  std::mutex m;
  std::deque<FakeDialogAnswer> answers;
  std::vector<FakeDialogCall> calls;
  FakeField field;
  std::function<void()> open_hook;
};
// A function-local static, so the record is built at first use whatever order the program's
// statics start up in.
FakeDialogs& fd() {
  static FakeDialogs s;
  return s;
}

// The Shift-JIS text cut to at most max bytes, never inside a character.
std::string cut_sjis(const std::string& s, std::size_t max) {
  // i only ever moves by whole characters, so the cut can never fall between the two bytes of a
  // pair.
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A lead byte in 0x81..0x9F or 0xE0..0xFC counts as two bytes with the byte after it. When
    // such a byte is the last one in the text, it counts as one.
    std::size_t n = ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < s.size() ? 2 : 1;
    // Stops before the character that would pass max. Example: "A", a two-byte character and "B"
    // with max 3: i goes 0, 1, 3, and "B" would reach 4, so 3 bytes are kept. A max of 0 gives "".
    if (i + n > max) break;
    i += n;
  }
  return s.substr(0, i);
}

// Records the call, then answers with the front scripted answer, or with the defaults when the
// script is empty. The text reaches out only for a result above 0, so a cancel (0) or a failure
// (-1) leaves out as it was.
int answer(const FakeDialogCall& call, int default_result, const std::string& default_text, std::string* out) {
  std::lock_guard<std::mutex> g(fd().m);
  fd().calls.push_back(call);
  int result = default_result;
  std::string text = default_text;
  if (!fd().answers.empty()) {
    result = fd().answers.front().result;
    text = fd().answers.front().answer;
    fd().answers.pop_front();
  }
  if (result > 0 && out) *out = text;
  return result;
}

int fk_text_input(UiWindow, const UiTextInputDialog* d, std::string* out) {
  if (!d) return -1;
  FakeDialogCall c{"text_input", d->title ? d->title : "", d->prompt ? d->prompt : "",
                   d->initial ? d->initial : "", d->limit_bytes, 0};
  std::string text;
  // Without a script the dialog answers OK with its initial text unchanged.
  int r = answer(c, 1, c.initial, &text);
  // The hook is copied under the lock and run after the lock is released. m is a plain std::mutex,
  // so a hook that calls back into the fake does not deadlock on it.
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> g(fd().m);
    hook = fd().open_hook;
  }
  if (hook) hook();
  if (r > 0 && out) {
    // Example: a limit of 10 keeps 10 bytes, while a limit of 0 or below keeps 4095. A limit of
    // 5000 is held to 4095 on the next line.
    std::size_t max = d->limit_bytes > 0 ? static_cast<std::size_t>(d->limit_bytes) : 4095;
    *out = cut_sjis(text, max < 4095 ? max : 4095);
  }
  return r;
}
int fk_text_entry(UiWindow, const char* initial, std::string* out) {
  // 256 is recorded as the entry's limit, but the scripted answer itself is passed on uncut.
  FakeDialogCall c{"text_entry", "", "", initial ? initial : "", 256, 0};
  return answer(c, 1, c.initial, out);
}
int fk_save_file(UiWindow, int kind, const char* title, const char* initial, std::string* path) {
  FakeDialogCall c{"save_file", title ? title : "", "", initial ? initial : "", 0, kind};
  // Without a script a chooser answers 0, as if cancelled, and leaves path untouched.
  return answer(c, 0, "", path);
}
int fk_choose_folder(UiWindow, const char* title, const char* initial, std::string* path) {
  FakeDialogCall c{"choose_folder", title ? title : "", "", initial ? initial : "", 0, 0};
  return answer(c, 0, "", path);
}

int fk_field_create(UiWindow owner, int x, int y, int w, int h, const char* text) {
  if (owner == kNoWindow) return -1;
  std::lock_guard<std::mutex> g(fd().m);
  // A new field replaces any earlier one. It starts without focus, and its text is kept to 512
  // Shift-JIS bytes.
  fd().field = FakeField{1, x, y, w, h, 0, cut_sjis(text ? text : "", 512)};
  return 0;
}
void fk_field_close() {
  std::lock_guard<std::mutex> g(fd().m);
  fd().field = FakeField{};
}
void fk_field_set_text(const char* text) {
  std::lock_guard<std::mutex> g(fd().m);
  // Only an open field takes the text. It is stored as given, without the 512-byte cut that create
  // and typing apply.
  if (fd().field.alive) fd().field.text = text ? text : "";
}
std::string fk_field_text(int max_bytes) {
  std::lock_guard<std::mutex> g(fd().m);
  if (!fd().field.alive) return std::string();
  // A max_bytes of 0 or below cuts to 0 bytes, so it gives "".
  return cut_sjis(fd().field.text, max_bytes > 0 ? static_cast<std::size_t>(max_bytes) : 0);
}
void fk_field_focus(int focused) {
  std::lock_guard<std::mutex> g(fd().m);
  if (fd().field.alive) fd().field.focused = focused ? 1 : 0;
}
}  // namespace

// Positional initialisation: the order must follow the members of PlatformDialogs.
const PlatformDialogs kFakeDialogs = {fk_text_input,   fk_text_entry,  fk_save_file,      fk_choose_folder,
                                      fk_field_create, fk_field_close, fk_field_set_text, fk_field_text,
                                      fk_field_focus};

void fake_dialogs_reset() {
  std::lock_guard<std::mutex> g(fd().m);
  fd().answers.clear();
  fd().calls.clear();
  fd().field = FakeField{};
  fd().open_hook = nullptr;
}
void fake_dialogs_set_open_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(fd().m);
  fd().open_hook = std::move(hook);
}
void fake_dialogs_push_answer(int result, const std::string& sjis_answer) {
  std::lock_guard<std::mutex> g(fd().m);
  fd().answers.push_back({result, sjis_answer});
}
// Returns the live vector itself, so later calls show up in it.
const std::vector<FakeDialogCall>& fake_dialogs_calls() { return fd().calls; }
const FakeField& fake_dialogs_field() { return fd().field; }
void fake_dialogs_type_into_field(const std::string& sjis) {
  std::lock_guard<std::mutex> g(fd().m);
  // Typing reaches the field only while it is open, and is kept to 512 bytes as at creation.
  if (fd().field.alive) fd().field.text = cut_sjis(sjis, 512);
}

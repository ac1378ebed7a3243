// The registry as a GKeyFile: one group per key (its full path from the root
// name), one entry per value. Every change is written to a new file that
// replaces the old one and is flushed, so a crash leaves the old or the new
// store, never a mix.
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/posix/open_without_waiting.h"
#include "platform/registry.h"

namespace {

// Both the real registry and the fake go through the same store_* functions; a Store differs only
// in which file they load and save.
struct Store {
  std::string path;  // "" : the default place
};

// Recursive because each fake_* wrapper locks it and then calls a store_* function that locks it
// again on the same thread. It also guards both stores' paths.
std::recursive_mutex g_mutex;
Store g_file_store;
Store g_fake_store;

std::string default_path() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // An empty XDG_CONFIG_HOME counts as unset. With HOME=/home/u this gives
  // /home/u/.config/k_lumbrane/registry.ini. Without HOME the base is "./.config", relative to the
  // working directory.
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : ".") + "/.config";
  }
  return base + "/k_lumbrane/registry.ini";
}

// Resolved on every call, so with an empty path a change to the environment moves the store for
// later calls.
std::string store_path(const Store& s) { return s.path.empty() ? default_path() : s.path; }

// Used only to compare group and entry names without regard to case. A null result from GLib folds
// to "", and the buffer is freed either way.
std::string casefold(const std::string& utf8) {
  gchar* f = g_utf8_casefold(utf8.c_str(), static_cast<gssize>(utf8.size()));
  std::string out = f ? f : "";
  g_free(f);
  return out;
}

// The group name of a key: the root's name, then the parts of the path,
// '\' between them, empty parts dropped. False for a bad root or text that
// does not convert.
bool group_name(int root, const char* sjis_key, std::string* out) {
  const char* name = registry_root_name(root);
  // registry_root_name answers "" for a root outside the table, so such a root is refused here.
  if (!*name) return false;
  std::string utf8;
  if (sjis_to_utf8(sjis_key ? sjis_key : "", &utf8) != 0) return false;
  std::string g = name;
  std::string part;
  // Runs one step past the end with a virtual '\' so that the last part is flushed. For root 1 and
  // "Software\\Foo//Bar/", this gives "HKEY_CURRENT_USER\Software\Foo\Bar".
  for (std::size_t i = 0; i <= utf8.size(); ++i) {
    char c = i < utf8.size() ? utf8[i] : '\\';
    if (c == '\\' || c == '/') {
      if (!part.empty()) g += "\\" + part;
      part.clear();
    } else {
      part += c;
    }
  }
  *out = g;
  return true;
}

bool value_key(const char* sjis_name, std::string* out) {
  // The unnamed value of a key is stored under the entry "@".
  if (!sjis_name || !*sjis_name) {
    *out = "@";
    return true;
  }
  if (sjis_to_utf8(sjis_name, out) != 0) return false;
  // GKeyFile can't hold these in a key name.
  for (char c : *out)
    if (c == '=' || c == '\n' || c == '\r' || c == '[' || c == ']') return false;
  // Also refused are an empty converted name and one with a space at either end.
  return !out->empty() && !g_ascii_isspace((*out)[0]) && !g_ascii_isspace(out->back());
}

// Read without waiting: a FIFO or anything but a regular file in the
// store's place reads as an empty store.
GKeyFile* load(const Store& s) {
  // The caller always gets a new key file and must free it. It is empty when the file is missing,
  // not regular or unreadable. A parse error is not reported.
  GKeyFile* kf = g_key_file_new();
  std::string text;
  if (read_regular_file(store_path(s).c_str(), &text) == 0)
    g_key_file_load_from_data(kf, text.data(), text.size(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  return kf;
}

int save(const Store& s, GKeyFile* kf) {
  std::string path = store_path(s);
  gchar* dir = g_path_get_dirname(path.c_str());
  // A failure to make the directories is not checked here; the write that follows then fails and
  // save answers -1.
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  gsize length = 0;
  gchar* data = g_key_file_to_data(kf, &length, nullptr);
  if (!data) return -1;
  // CONSISTENT writes a new file and renames it over the old one, and DURABLE flushes it to disk.
  // A file made here gets mode 0600.
  gboolean ok = g_file_set_contents_full(
      path.c_str(), data, static_cast<gssize>(length),
      static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE), 0600,
      nullptr);
  g_free(data);
  return ok ? 0 : -1;
}

// The stored group that names the same key (names compared without case).
bool find_group(GKeyFile* kf, const std::string& group, std::string* found) {
  // The first group in file order that folds to the same text wins.
  std::string want = casefold(group);
  gsize n = 0;
  gchar** groups = g_key_file_get_groups(kf, &n);
  bool hit = false;
  for (gsize i = 0; i < n && !hit; ++i) {
    if (casefold(groups[i]) == want) {
      *found = groups[i];
      hit = true;
    }
  }
  g_strfreev(groups);
  return hit;
}

bool find_key(GKeyFile* kf, const std::string& group, const std::string& key, std::string* found) {
  std::string want = casefold(key);
  gsize n = 0;
  gchar** keys = g_key_file_get_keys(kf, group.c_str(), &n, nullptr);
  bool hit = false;
  // keys is null when the group does not exist; the loop then does nothing.
  for (gsize i = 0; keys && i < n && !hit; ++i) {
    if (casefold(keys[i]) == want) {
      *found = keys[i];
      hit = true;
    }
  }
  g_strfreev(keys);
  return hit;
}

bool parse_dword(const std::string& text, std::uint32_t* value) {
  // Accepts exactly "dword:" and 8 hex digits in either case. For example, "dword:0000001A" gives
  // 26.
  if (text.size() != 14 || text.compare(0, 6, "dword:") != 0) return false;
  std::uint32_t v = 0;
  for (std::size_t i = 6; i < 14; ++i) {
    int d = g_ascii_xdigit_value(text[i]);
    if (d < 0) return false;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  *value = v;
  return true;
}

int store_read(const Store& s, int root, const char* sjis_key, const char* sjis_name, std::uint32_t* type,
               std::string* data) {
  std::string group, key;
  if (!group_name(root, sjis_key, &group) || !value_key(sjis_name, &key)) return -1;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  GKeyFile* kf = load(s);
  std::string g, k;
  int result = -1;
  if (find_group(kf, group, &g) && find_key(kf, g, key, &k)) {
    gchar* text = g_key_file_get_string(kf, g.c_str(), k.c_str(), nullptr);
    if (text) {
      std::string t = text;
      g_free(text);
      std::uint32_t dword = 0;
      if (parse_dword(t, &dword)) {
        *type = kRegDword;
        // A DWORD comes back as 4 little-endian bytes: 0x0000001A gives 1A 00 00 00.
        data->assign(4, '\0');
        for (int i = 0; i < 4; ++i) (*data)[i] = static_cast<char>((dword >> (8 * i)) & 0xFF);
        result = 0;
      } else {
        // Removes one pair of surrounding quotes, undoing the quoting in store_write. A lone '"'
        // is kept as it is.
        if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
        std::string sjis;
        // When conversion fails, the result stays -1 and *type and *data are left untouched.
        if (utf8_to_sjis(t.c_str(), &sjis) == 0) {
          *type = kRegSz;
          *data = sjis;
          result = 0;
        }
      }
    }
  }
  g_key_file_free(kf);
  return result;
}

int store_write(const Store& s, int root, const char* sjis_key, const char* sjis_name, std::uint32_t type,
                const std::string& data) {
  std::string group, key, text;
  if (!group_name(root, sjis_key, &group) || !value_key(sjis_name, &key)) return -1;
  if (type == kRegDword) {
    // DWORD data must be exactly 4 bytes, read little-endian, which mirrors store_read.
    if (data.size() != 4) return -1;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    // Holds the 14 characters of "dword:%08x" plus the NUL.
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", v);
    text = buf;
  } else if (type == kRegSz) {
    // Bytes after the first NUL are dropped, so "ab\0cd" is stored as "ab".
    std::string sjis(data.c_str());  // up to its first NUL, as REG_SZ reads
    if (sjis_to_utf8(sjis.c_str(), &text) != 0) return -1;
    // Quoted when it would read back as something else.
    if (text.compare(0, 6, "dword:") == 0 || (!text.empty() && text.front() == '"')) text = "\"" + text + "\"";
  } else {
    return -1;
  }
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  GKeyFile* kf = load(s);
  // An existing group or entry keeps its stored spelling. A write with other case therefore
  // replaces the value instead of adding a second entry, while new names take the caller's
  // spelling.
  std::string g = group, k = key;
  if (find_group(kf, group, &g)) find_key(kf, g, key, &k);
  g_key_file_set_string(kf, g.c_str(), k.c_str(), text.c_str());
  // The whole file is rewritten on every write. g_mutex is held from load to save so that writers
  // in this process do not lose each other's changes.
  int result = save(s, kf);
  g_key_file_free(kf);
  return result;
}

int store_delete_value(const Store& s, int root, const char* sjis_key, const char* sjis_name) {
  std::string group, key;
  if (!group_name(root, sjis_key, &group) || !value_key(sjis_name, &key)) return -1;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  GKeyFile* kf = load(s);
  std::string g, k;
  int result = -1;
  // A missing value answers -1 without rewriting the file.
  if (find_group(kf, group, &g) && find_key(kf, g, key, &k)) {
    g_key_file_remove_key(kf, g.c_str(), k.c_str(), nullptr);
    result = save(s, kf);
  }
  g_key_file_free(kf);
  return result;
}

int store_delete_key(const Store& s, int root, const char* sjis_key) {
  std::string group;
  if (!group_name(root, sjis_key, &group)) return -1;
  // A root itself cannot be deleted.
  if (group == registry_root_name(root)) return -1;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  GKeyFile* kf = load(s);
  std::string want = casefold(group);
  std::string below = want + "\\";
  gsize n = 0;
  gchar** groups = g_key_file_get_groups(kf, &n);
  bool any = false;
  for (gsize i = 0; i < n; ++i) {
    std::string f = casefold(groups[i]);
    // Removes the key's group and every group below it. The trailing '\' keeps a deletion of
    // "A\Foo" from also taking "A\FooBar".
    if (f == want || f.compare(0, below.size(), below) == 0) {
      g_key_file_remove_group(kf, groups[i], nullptr);
      any = true;
    }
  }
  g_strfreev(groups);
  // When nothing matched, the answer is -1 and the file is not written.
  int result = any ? save(s, kf) : -1;
  g_key_file_free(kf);
  return result;
}

// A key exists as a group of its own or as the parent of one.
int store_key_exists(const Store& s, int root, const char* sjis_key) {
  std::string group;
  if (!group_name(root, sjis_key, &group)) return 0;
  // A root exists even when the file is empty or missing.
  if (group == registry_root_name(root)) return 1;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  GKeyFile* kf = load(s);
  std::string want = casefold(group);
  std::string below = want + "\\";
  gsize n = 0;
  gchar** groups = g_key_file_get_groups(kf, &n);
  int found = 0;
  for (gsize i = 0; i < n && !found; ++i) {
    std::string f = casefold(groups[i]);
    // If only "HKEY_CURRENT_USER\A\B" is stored, asking for "A" finds it as a parent and answers
    // 1.
    if (f == want || f.compare(0, below.size(), below) == 0) found = 1;
  }
  g_strfreev(groups);
  g_key_file_free(kf);
  return found;
}

int file_read(int root, const char* key, const char* name, std::uint32_t* type, std::string* data) {
  return store_read(g_file_store, root, key, name, type, data);
}
int file_write(int root, const char* key, const char* name, std::uint32_t type, const std::string& data) {
  return store_write(g_file_store, root, key, name, type, data);
}
int file_delete_value(int root, const char* key, const char* name) {
  return store_delete_value(g_file_store, root, key, name);
}
int file_delete_key(int root, const char* key) { return store_delete_key(g_file_store, root, key); }
int file_key_exists(int root, const char* key) { return store_key_exists(g_file_store, root, key); }

// The path is chosen once per process, from the process id, and kept until the process ends.
// Callers hold g_mutex while it is set.
void ensure_fake_path() {
  if (!g_fake_store.path.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  g_fake_store.path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kl_fake_registry_" +
                      std::to_string(static_cast<long>(getpid())) + ".ini";
}
int fake_read(int root, const char* key, const char* name, std::uint32_t* type, std::string* data) {
  // The lock is taken before ensure_fake_path because that function writes g_fake_store.path;
  // store_read then locks again.
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  ensure_fake_path();
  return store_read(g_fake_store, root, key, name, type, data);
}
int fake_write(int root, const char* key, const char* name, std::uint32_t type, const std::string& data) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  ensure_fake_path();
  return store_write(g_fake_store, root, key, name, type, data);
}
int fake_delete_value(int root, const char* key, const char* name) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  ensure_fake_path();
  return store_delete_value(g_fake_store, root, key, name);
}
int fake_delete_key(int root, const char* key) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  ensure_fake_path();
  return store_delete_key(g_fake_store, root, key);
}
int fake_key_exists(int root, const char* key) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  ensure_fake_path();
  return store_key_exists(g_fake_store, root, key);
}

}  // namespace

const PlatformRegistry kFileRegistry = {file_read, file_write, file_delete_value, file_delete_key,
                                       file_key_exists};
const PlatformRegistry kFakeRegistry = {fake_read, fake_write, fake_delete_value, fake_delete_key,
                                       fake_key_exists};

// An empty path returns the store to default_path.
void file_registry_set_path(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_file_store.path = path;
}

std::string file_registry_path() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return store_path(g_file_store);
}

// Deletes the fake's file but keeps its path, so the next fake call starts from an empty store. A
// missing file is not an error.
void fake_registry_reset() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  ensure_fake_path();
  std::remove(g_fake_store.path.c_str());
}

const char* registry_root_name(int root) {
  static const char* const names[kRegistryRootCount] = {
      "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",     "HKEY_LOCAL_MACHINE", "HKEY_USERS",
      "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA"};
  // Roots are indexes 0 to kRegistryRootCount-1; any other root gives "", which group_name
  // refuses.
  return root >= 0 && root < kRegistryRootCount ? names[root] : "";
}

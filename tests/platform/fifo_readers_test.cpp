// Every file the programs read, with a FIFO in its place: each reader gives
// up at once (a FIFO has no data to give and a plain open would wait for a
// writer for ever), and the same reader reads a regular file at that place.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

#include "engine/frame/engine_state.h"
#include "engine/frame/errors.h"
#include "engine/frame/settings.h"
#include "engine/vm/save_data.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/files_durable.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/ui.h"

namespace {

struct Reader {
  const char* what;
  const char* file;  // relative to the test's folder
  std::string regular_content;
  // 1 when the file at its place was read, 0 when it was refused.
  std::function<int(const std::string& root)> read;
};

void write_file(const std::string& path, const std::string& content) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

// Returns 128 zero bytes whose first four hold first in little-endian order, e.g. 7 gives 07 00 00
// 00.
std::string settings_words(u32 first) {
  std::string s(128, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(first >> (8 * i));
  return s;
}

class FifoReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kl_fifo_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    mkdir((root_ + "/config").c_str(), 0700);
    mkdir((root_ + "/config/k_lumbrane").c_str(), 0700);
    mkdir((root_ + "/save").c_str(), 0700);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    // The readers use relative names such as DATA.zpf and copy.bin, so the working folder must be
    // the test's folder.
    ASSERT_EQ(chdir(root_.c_str()), 0);
    old_folder_ = g_paths.program_folder_true;
    old_project_ = g_paths.project_folder;
    g_paths.program_folder_true = root_ + "/";
    g_paths.project_folder = root_ + "/";
    old_save_folder_ = g_settings.save_folder;
    g_settings.save_folder = "save";
  }
  void TearDown() override {
    g_paths.program_folder_true = old_folder_;
    g_paths.project_folder = old_project_;
    g_settings.save_folder = old_save_folder_;
    // Resets the global paths so later tests do not see the deleted folder.
    file_registry_set_path("");
    dynlib_set_search_folder("");
    unsetenv("XDG_CONFIG_HOME");
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    // The path is single-quoted for the shell.
    ASSERT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0);
  }
  std::string root_, old_cwd_, old_folder_, old_project_, old_save_folder_;
};

TEST_F(FifoReaders, EveryReaderRefusesAFifoAtOnceAndReadsARegularFile) {
  // The real plug-in library built alongside the test is copied, byte for byte, into the
  // regular-file case so that the loader has a library it can actually open at that place.
  const std::string lib = std::string(KL_OUT_DIR) + "/libZTZid.so";
  std::string lib_bytes;
  {
    std::FILE* f = std::fopen(lib.c_str(), "rb");
    ASSERT_NE(f, nullptr) << lib;
    char b[65536];
    // Reads in 64 KiB blocks until fread returns 0, so a library of any size is copied whole.
    for (std::size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) lib_bytes.append(b, n);
    std::fclose(f);
  }
  // Each entry is tried twice at the same path: first as a regular file holding regular_content,
  // then as a FIFO.
  const Reader readers[] = {
      {"an archive or any loose file", "data.zpf", "data",
       [](const std::string&) {
         // The name's case differs from the file written, so the regular-file run passes only if
         // the open finds the file regardless of case.
         std::FILE* f = kPosixFiles.open("DATA.zpf", "rb");
         if (f) std::fclose(f);
         return f ? 1 : 0;
       }},
      {"the registry store", "config/k_lumbrane/registry.ini", "[HKEY_CURRENT_USER\\Software\\Game]\nDir=here\n",
       [](const std::string& root) {
         // The registry store is pointed at the file under test; TearDown points it back to the
         // empty path.
         file_registry_set_path(root + "/config/k_lumbrane/registry.ini");
         std::uint32_t type = 0;
         std::string data;
         const int exists = kFileRegistry.key_exists(kRegCurrentUser, "Software\\Game");
         const int read = kFileRegistry.read_value(kRegCurrentUser, "Software\\Game", "Dir", &type, &data) == 0;
         return exists && read && data == "here" ? 1 : 0;
       }},
      {"the engine's settings", "ztcfg.dat", settings_words(7),
       [](const std::string&) {
         u32 words[kSettingsWords];
         // Passes only if the first word decodes as 7, proving settings_words' little-endian
         // layout was read back.
         return read_settings_words(kEngineSettingsFile, words) > 0 && words[0] == 7 ? 1 : 0;
       }},
      {"the save folder's settings", "ztsfs.dat", settings_words(9),
       [](const std::string&) {
         u32 words[kSettingsWords];
         return read_settings_words(kSaveFolderSettingsFile, words) > 0 && words[0] == 9 ? 1 : 0;
       }},
      // Not a save: read and found wanting (another error than a missing file).
      {"a save", "save/slot1.sd", "not a save file",
       [](const std::string&) {
         // Clears earlier errors so last_number reflects only this read.
         reset_error_report_log();
         SaveRecord record;
         read_save_record("slot1", -1, 0, &record);
         // A refused FIFO must show up as a missing save (0), while the regular file is read and
         // rejected with some other error (1).
         return g_error_report_log.last_number != kErrSaveFileMissing ? 1 : 0;
       }},
      {"a file copied by the updater", "package.bin", "package",
       [](const std::string&) {
         // Removes the copy left by the regular-file run so both runs start from the same state.
         std::remove("copy.bin");
         return files_durable_copy_new("package.bin", "copy.bin") == 0 ? 1 : 0;
       }},
      {"a file copied", "source.bin", "source",
       [](const std::string&) {
         std::remove("copy2.bin");
         return kPosixFiles.copy_file("source.bin", "copy2.bin") == 0 ? 1 : 0;
       }},
      {"the user's folder names", "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/kl/documents\"\n",
       [](const std::string& root) {
         // Makes documents_folder look for user-dirs.dirs in root/config, where the test writes
         // it.
         setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
         return kPosixProcess.documents_folder().find("documents") != std::string::npos ? 1 : 0;
       }},
      {"a plug-in library", "libZTZid.so", lib_bytes,
       [](const std::string& root) {
         dynlib_set_search_folder(root.c_str());
         // The name asked for differs from libZTZid.so; the regular-file run expects the loader to
         // find that file in the search folder.
         DynLib* l = kPosixDynLib.load("ZTZid.dll");
         if (l) kPosixDynLib.unload(l);
         return l ? 1 : 0;
       }},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.what);
    const std::string path = root_ + "/" + r.file;
    write_file(path, r.regular_content);
    // Reading the regular file first shows the reader reaches this path, so a 0 on the FIFO means
    // a refusal rather than a wrong path.
    EXPECT_EQ(r.read(root_), 1) << "the regular file was not read";
    std::remove(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Runs the reader on another thread, so an open that blocks on the FIFO stalls only that
    // thread and the 5-second wait can notice it.
    auto result = std::async(std::launch::async, [&] { return r.read(root_); });
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Let each waiting open go (a writer that comes and goes) before
      // failing.
      while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // Opening and closing a writer lets a reader blocked in open go on; it then sees end of
        // file.
        int w = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) close(w);
      }
      ADD_FAILURE() << "the reader waited on the FIFO";
    } else {
      EXPECT_EQ(result.get(), 0) << "the FIFO was taken for the file";
    }
    std::remove(path.c_str());
  }
}

}  // namespace

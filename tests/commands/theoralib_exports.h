// The TheoraLib stand-in's exports (linked into this test program), for
// registering under "TheoraLib.dll" in the fake library table.
#pragma once
#include <vector>

#include "platform/dynlib.h"
#include "plugins/theoralib/theoralib_api.h"

extern "C" {
// Movie-side ("m") entry points declared with C linkage, so their symbol names match the plain
// strings that the table below registers.
void* theoralib_m_create();
void theoralib_m_free(void*);
int theoralib_m_init(void*);
int theoralib_m_load(void*, const void*, TheoraReadFn, TheoraSizeFn, void*, TheoraRowFn, TheoraResizeFn, int);
int theoralib_m_exists(void*);
int theoralib_m_decodeframe(void*, int);
void theoralib_m_setvrevers(void*, int);
void theoralib_m_setdecodemode(void*, int);
int theoralib_m_nowframe(void*);
int theoralib_m_totalframe(void*);
int theoralib_m_totaltime(void*);
int theoralib_m_info(void*, int);
const char* theoralib_m_comment(void*, int);
// The "w" group follows the same create, free, init, load, exists, info and comment pattern, but
// its load takes only the read and size callbacks, and it decodes samples into a short buffer
// instead of frames.
void* theoralib_w_create();
void theoralib_w_free(void*);
int theoralib_w_init(void*);
int theoralib_w_load(void*, const void*, TheoraReadFn, TheoraSizeFn);
int theoralib_w_exists(void*);
int theoralib_w_decodesample(void*, short*, int);
int theoralib_w_nowsample(void*);
int theoralib_w_totalsample(void*);
int theoralib_w_totaltime(void*);
int theoralib_w_info(void*, int);
const char* theoralib_w_comment(void*, int);
}

// # turns each function's own name into its string, so a registered name can never drift from the
// address it is paired with. The macro is undefined again after the table.
#define KL_EXPORT_OF(name) FakeExport{#name, reinterpret_cast<void*>(name)}
// Tests rely on the order: dropping the last entry (theoralib_w_comment) registers a library that
// lacks one export.
inline const std::vector<FakeExport>& theoralib_exports() {
  // The function-local static is built once, and the reference stays valid for the whole program,
  // so the data() pointer handed to the fake library table does not dangle.
  static const std::vector<FakeExport> kExports = {
      KL_EXPORT_OF(theoralib_m_create),       KL_EXPORT_OF(theoralib_m_free),
      KL_EXPORT_OF(theoralib_m_init),         KL_EXPORT_OF(theoralib_m_load),
      KL_EXPORT_OF(theoralib_m_exists),       KL_EXPORT_OF(theoralib_m_decodeframe),
      KL_EXPORT_OF(theoralib_m_setvrevers),   KL_EXPORT_OF(theoralib_m_setdecodemode),
      KL_EXPORT_OF(theoralib_m_nowframe),     KL_EXPORT_OF(theoralib_m_totalframe),
      KL_EXPORT_OF(theoralib_m_totaltime),    KL_EXPORT_OF(theoralib_m_info),
      KL_EXPORT_OF(theoralib_m_comment),      KL_EXPORT_OF(theoralib_w_create),
      KL_EXPORT_OF(theoralib_w_free),         KL_EXPORT_OF(theoralib_w_init),
      KL_EXPORT_OF(theoralib_w_load),         KL_EXPORT_OF(theoralib_w_exists),
      KL_EXPORT_OF(theoralib_w_decodesample), KL_EXPORT_OF(theoralib_w_nowsample),
      KL_EXPORT_OF(theoralib_w_totalsample),  KL_EXPORT_OF(theoralib_w_totaltime),
      KL_EXPORT_OF(theoralib_w_info),         KL_EXPORT_OF(theoralib_w_comment),
  };
  return kExports;
}
#undef KL_EXPORT_OF

/* Preloaded into the programs of a sanitizer build's end-to-end runs: Mesa's
   DRI driver (swrast_dri.so and its kin), which the GL loader unloads when
   the GPU device closes, stays loaded until the process ends. What the
   driver keeps for itself is then reachable from its own data, or named by
   its module in a leak report (tests/e2e/lib/lsan_desktop.supp), instead of
   being reported from an "<unknown module>" that no suppression can name.
   Every other library is unloaded as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <string.h>

int dlclose(void* handle) {
  static int (*real_dlclose)(void*);
  if (!real_dlclose) real_dlclose = (int (*)(void*))dlsym(RTLD_NEXT, "dlclose");
  struct link_map* map = NULL;
  /* The header calls the handle non-null, but a caller may still pass NULL,
     which dlinfo must not see; read through a volatile so the check stays. */
  void* volatile checked = handle;
  if (checked && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
      strstr(map->l_name, "_dri.so"))
    return 0;
  return real_dlclose ? real_dlclose(handle) : -1;
}

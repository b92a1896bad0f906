/* Loads the library with dlopen, creates and destroys a handle, and unloads
 * it with dlclose, 100 times: after every dlclose the library must be gone
 * from the process's mappings (no symbol of "unique" binding, no exit or
 * thread handler keeps it loaded).
 *
 *   dlopen_rounds LIBRARY SETTINGS */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvo_calib.h"

/* Drives the library purely through pointers from dlsym, so these types must match the header's
   prototypes by hand; the compiler cannot check the casts. One input record serves all rounds, but
   the pointers are looked up again in each, since dlclose ends their validity. The handle is
   destroyed before the unload, while the code that frees it is still loaded. Exit status 2 means
   bad usage or no memory, 1 a failed round. */
typedef int32_t (*CreateFn)(const Orvo_Calib_InputParams*, const Orvo_Calib_Output*,
                            Orvo_Calib_Handle**);
typedef int32_t (*DestroyFn)(Orvo_Calib_Handle*);
typedef uint32_t (*VersionFn)(void);
typedef int32_t (*LastErrorFn)(const Orvo_Calib_Handle*, char*, size_t);

/* Returns 1 if a line of the process's mappings contains name, 0 if none does and -1 if the list
   cannot be opened. The caller accepts only 0, so an unreadable list fails the round too. */
static int mapped(const char* name) {
  FILE* maps = fopen("/proc/self/maps", "r");
  char line[4096];
  int found = 0;
  if (maps == NULL) return -1;
  while (fgets(line, sizeof line, maps) != NULL) {
    if (strstr(line, name) != NULL) found = 1;
  }
  fclose(maps);
  return found;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s LIBRARY SETTINGS\n", argv[0]);
    return 2;
  }
  Orvo_Calib_InputParams* input = calloc(1, sizeof *input);
  if (input == NULL) return 2;
  input->uInputDistanceNum = 1;
  snprintf(input->szSettingFile, sizeof input->szSettingFile, "%s", argv[2]);
  for (int round = 0; round < 100; ++round) {
    /* RTLD_NOW resolves undefined functions at load, so a missing dependency fails here and not in
       a later call. */
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
      fprintf(stderr, "round %d: dlopen: %s\n", round, dlerror());
      return 1;
    }
    CreateFn create = (CreateFn)dlsym(library, "Orvo_Calib_Create");
    DestroyFn destroy = (DestroyFn)dlsym(library, "Orvo_Calib_Destory");
    VersionFn version = (VersionFn)dlsym(library, "Orvo_Calib_GetVersion");
    LastErrorFn last_error = (LastErrorFn)dlsym(library, "Orvo_Calib_GetLastError");
    if (create == NULL || destroy == NULL || version == NULL || last_error == NULL) {
      fprintf(stderr, "round %d: an entry point is missing\n", round);
      return 1;
    }
    Orvo_Calib_Handle* handle = NULL;
    char text[64];
    /* The order matters: last_error needs a live handle, so destroy comes last. A last_error
       result of 0 means the successful create left no error text. */
    if (version() != ORVO_CALIB_VERSION || create(input, NULL, &handle) != 0 ||
        last_error(handle, text, sizeof text) != 0 || destroy(handle) != 0) {
      fprintf(stderr, "round %d: a call failed\n", round);
      return 1;
    }
    if (dlclose(library) != 0) {
      fprintf(stderr, "round %d: dlclose: %s\n", round, dlerror());
      return 1;
    }
    if (mapped("liborvocalib.so") != 0) {
      fprintf(stderr, "round %d: the library is still mapped after dlclose\n", round);
      return 1;
    }
  }
  free(input);
  printf("100 rounds: loaded, used and unloaded every time\n");
  return 0;
}

/* A C11 caller of the library: builds the records with the public header,
 * creates a handle from the settings file given as argument, runs a mode the
 * library does not know and destroys the handle. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvo_calib.h"
#include "orvo/otp_layout.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s SETTINGS\n", argv[0]);
    return 2;
  }
  Orvo_Calib_InputParams* input = calloc(1, sizeof *input);
  if (input == NULL) return 2;
  input->uInputDistanceNum = 1;
  strncpy(input->szSettingFile, argv[1], sizeof input->szSettingFile - 1);

  Orvo_Calib_Handle* handle = NULL;
  int status = Orvo_Calib_Create(input, NULL, &handle);
  if (status != 0 || handle == NULL) {
    fprintf(stderr, "create failed: %d\n", status);
    return 1;
  }
  if (handle->uiDualBufferSize != 228 || handle->pstOutputParams[0].uVersion != 1) {
    fprintf(stderr, "unexpected handle contents\n");
    return 1;
  }
  input->uiCalibMode = 9;
  status = Orvo_Calib_Process(handle, input);
  if (status != -1) {
    fprintf(stderr, "unknown mode gave %d\n", status);
    return 1;
  }
  /* The diagnostics calls link from C; before any stage there is nothing to report. */
  {
    Orvo_Calib_StereoDiagnostics* stereo = malloc(sizeof *stereo);
    Orvo_Calib_DepthDiagnostics depth;
    if (stereo == NULL) return 2;
    if (Orvo_Calib_GetStereoDiagnostics(handle, stereo) != -1 ||
        Orvo_Calib_GetDepthDiagnostics(handle, 0, &depth) != -1) {
      fprintf(stderr, "diagnostics before any stage did not fail\n");
      free(stereo);
      return 1;
    }
    free(stereo);
  }
  if (Orvo_Calib_Destory(handle) != 0) return 1;
  free(input);
  printf("C caller OK\n");
  return 0;
}

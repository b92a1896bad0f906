/* Re-checks a module: takes the dual OTP image read back from the module over
 * into a new handle, runs the camera check against the station's standards,
 * and writes the image out as text.
 *
 *   recheck_module SETTINGS DUAL_OTP_IMAGE TEXT_OUT
 *
 * Exit status: 0 the module passed, 1 it failed the check, 2 a call failed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvo_calib.h"

static const char* status_name(int status) {
  switch (status) {
    case ORVO_STATUS_OK: return "ORVO_STATUS_OK";
    case ORVO_STATUS_FAILED: return "ORVO_STATUS_FAILED";
    case ORVO_STATUS_SETTINGS_REJECTED: return "ORVO_STATUS_SETTINGS_REJECTED";
    default: return "another ORVO_STATUS_* code";
  }
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s SETTINGS DUAL_OTP_IMAGE TEXT_OUT\n", argv[0]);
    return 2;
  }

  /* The image as read back from the module's OTP memory. */
  uint8_t image[ORVO_DUAL_OTP_SIZE];
  FILE* file = fopen(argv[2], "rb");
  size_t got = 0;
  if (file != NULL) {
    got = fread(image, 1, sizeof image, file);
    fclose(file);
  }
  if (got != sizeof image) {
    fprintf(stderr, "%s: not a %d-byte dual OTP image\n", argv[2], ORVO_DUAL_OTP_SIZE);
    return 2;
  }

  /* The input record is about 1.5 MB: on the heap, zeroed. Creation reads
   * only the distance count and the settings path. */
  Orvo_Calib_InputParams* input = calloc(1, sizeof *input);
  Orvo_Calib_ParamOutput* summary = calloc(1, sizeof *summary);
  if (input == NULL || summary == NULL) return 2;
  input->uInputDistanceNum = 1; /* must equal Board_Distance_Num of the settings */
  snprintf(input->szSettingFile, sizeof input->szSettingFile, "%s", argv[1]);

  /* Creation reads only pDepthBuffer of the descriptor: the camera parameters
   * of the image are taken over into result record 0. */
  Orvo_Calib_Output readback = {0};
  readback.pDepthBuffer = image;

  Orvo_Calib_Handle* handle = NULL;
  int status = Orvo_Calib_Create(input, &readback, &handle);
  if (status != ORVO_STATUS_OK) {
    fprintf(stderr, "Orvo_Calib_Create: %d (%s), see the log\n", status, status_name(status));
    free(summary);
    free(input);
    return 2;
  }

  /* The camera check sets the pass flags of the records; its verdict is the
   * pass flag, the status only says whether the check could run. */
  status = Orvo_Calib_CheckParams(handle, summary);
  const int passed = status == ORVO_STATUS_OK && handle->pstOutputParams[0].uPassFlag == 1;
  printf("RGB fx %.2f fy %.2f cx %.2f cy %.2f px\n", summary->stIntrinsicParamDC[0],
         summary->stIntrinsicParamDC[1], summary->stIntrinsicParamDC[2],
         summary->stIntrinsicParamDC[3]);
  printf("IR  fx %.2f fy %.2f cx %.2f cy %.2f px\n", summary->stIntrinsicParamDC[4],
         summary->stIntrinsicParamDC[5], summary->stIntrinsicParamDC[6],
         summary->stIntrinsicParamDC[7]);
  printf("camera check: %s\n", passed ? "passed" : "failed");

  /* Verifies the image file (size, pass flag, distance count, checksum) and
   * writes its text form. */
  const int printed = Orvo_Calib_ParseAndPrintCameraParams(handle, argv[2], argv[3]);
  printf("text dump: %s\n", printed == ORVO_STATUS_OK ? argv[3] : "not written, see the log");

  Orvo_Calib_Destory(handle);
  free(summary);
  free(input);
  if (status != ORVO_STATUS_OK || printed != ORVO_STATUS_OK) return 2;
  return passed ? 0 : 1;
}

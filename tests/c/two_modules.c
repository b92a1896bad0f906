/* Two simulated modules calibrated one after the other in one process, as a
 * station application written in C does it. Module A runs every stage; module
 * B gets an empty 250 ps capture and only a 500 ps crosstalk run. Module A's
 * offset image carries pass flag 1 and verifies; module B's generation after
 * the empty capture is refused (the reason read back with
 * Orvo_Calib_GetLastError), and its offset image carries pass flag 0 and is
 * judged incomplete. Exit status 0 when all of that holds. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvo_calib.h"
#include "orvo/otp_layout.h"

Orvo_Calib_InputParams* sim_create_input(const char* settings_path);
Orvo_Calib_InputParams* sim_stereo_input(void);
Orvo_Calib_InputParams* sim_crosstalk_input(unsigned bin_size);

static int failures = 0;

static void expect(int condition, const char* what) {
  printf("%s: %s\n", condition ? "ok" : "FAILED", what);
  if (!condition) ++failures;
}

struct Station {
  Orvo_Calib_Handle* handle;
  Orvo_Calib_ParamOutput* summary;
  uint8_t dual[ORVO_DUAL_OTP_SIZE];
  uint8_t offset[ORVO_OFFSET_OTP_SIZE];
  Orvo_Calib_Output out;
};

static int generate(struct Station* s) {
  s->out.uiDepthBufSize = sizeof s->dual;
  s->out.pDepthBuffer = s->dual;
  s->out.uiOffsetBufSize = sizeof s->offset;
  s->out.pOffsetBuffer = s->offset;
  return Orvo_Calib_GenerateOTPBuffer(s->handle, s->summary, &s->out);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s SETTINGS\n", argv[0]);
    return 2;
  }
  Orvo_Calib_InputParams* create = sim_create_input(argv[1]);
  Orvo_Calib_InputParams* stereo = sim_stereo_input();
  Orvo_Calib_InputParams* xtalk250 = sim_crosstalk_input(250);
  Orvo_Calib_InputParams* xtalk500 = sim_crosstalk_input(500);
  Orvo_Calib_InputParams* empty250 = sim_crosstalk_input(250);
  empty250->iImageNum = 0; /* the 250 ps capture came back empty */
  char reason[512];
  char errors[4096];

  struct Station a, b;
  memset(&a, 0, sizeof a);
  memset(&b, 0, sizeof b);
  a.summary = calloc(1, sizeof *a.summary);
  b.summary = calloc(1, sizeof *b.summary);

  /* Module A: every stage. */
  expect(Orvo_Calib_Create(create, NULL, &a.handle) == ORVO_STATUS_OK, "A: created");
  expect(Orvo_Calib_Process(a.handle, stereo) == 0 && generate(&a) == 0, "A: stereo, dual image");
  expect(Orvo_Calib_Process(a.handle, xtalk250) == 0 && generate(&a) == 0, "A: 250 ps block");
  expect(Orvo_Calib_Process(a.handle, xtalk500) == 0 && generate(&a) == 0, "A: 500 ps block");
  expect(a.offset[ORVO_OTP_OFFSET_PASS_FLAG] == 1, "A: offset image pass flag 1");
  expect(Orvo_Calib_VerifyImage(a.offset, sizeof a.offset, ORVO_IMAGE_OFFSET, reason, sizeof reason) ==
             ORVO_VERDICT_OK,
         "A: offset image verifies");
  expect(Orvo_Calib_Destory(a.handle) == 0, "A: destroyed");

  /* Module B: an empty 250 ps capture, then only the 500 ps run. */
  expect(Orvo_Calib_Create(create, NULL, &b.handle) == ORVO_STATUS_OK, "B: created");
  expect(Orvo_Calib_Process(b.handle, stereo) == 0 && generate(&b) == 0, "B: stereo, dual image");
  memset(b.offset, 0xEE, sizeof b.offset);
  expect(Orvo_Calib_Process(b.handle, empty250) == 0, "B: empty 250 ps capture returns 0");
  expect(generate(&b) == ORVO_STATUS_FAILED, "B: generation after it is refused");
  expect(b.offset[0] == 0xEE && b.out.uiOffsetBufSize == sizeof b.offset, "B: nothing written");
  expect(Orvo_Calib_GetLastError(b.handle, errors, sizeof errors) > 0 &&
             strstr(errors, "ran no stage (image input num 0), nothing to pack") != NULL,
         "B: Orvo_Calib_GetLastError names the reason");
  printf("   %s", errors);
  expect(Orvo_Calib_Process(b.handle, xtalk500) == 0 && generate(&b) == 0, "B: 500 ps block");
  expect(b.offset[ORVO_OTP_OFFSET_PASS_FLAG] == 0, "B: offset image pass flag 0 (module A's 250 ps block does not count)");
  expect(Orvo_Calib_VerifyImage(b.offset, sizeof b.offset, ORVO_IMAGE_OFFSET, reason, sizeof reason) ==
                 ORVO_VERDICT_INCOMPLETE &&
             strcmp(reason, "incomplete: the 250 ps block is missing (pass flag 0)") == 0,
         "B: offset image judged incomplete");
  printf("   %s\n", reason);
  expect(Orvo_Calib_GetLastError(b.handle, errors, sizeof errors) == 0, "B: last call had no error");
  expect(Orvo_Calib_Destory(b.handle) == 0, "B: destroyed");
  expect(Orvo_Calib_Destory(b.handle) == ORVO_STATUS_FAILED, "B: a second Destory is refused");

  /* A Create that fails tells its reason through the thread's records. */
  Orvo_Calib_Handle* none = NULL;
  Orvo_Calib_InputParams* wrong = sim_create_input(argv[1]);
  wrong->uInputDistanceNum = 2;
  expect(Orvo_Calib_Create(wrong, NULL, &none) == ORVO_STATUS_FAILED && none == NULL, "failed Create");
  expect(Orvo_Calib_GetLastError(NULL, errors, sizeof errors) > 0 &&
             strstr(errors, "Orvo_Calib_Create:input distance(2) != distance in configure(1)!") != NULL,
         "failed Create: Orvo_Calib_GetLastError(NULL) names the reason");
  printf("   %s", errors);
  expect(strcmp(Orvo_Calib_StatusName(ORVO_STATUS_SETTINGS_REJECTED), "ORVO_STATUS_SETTINGS_REJECTED") == 0,
         "status name");
  expect(Orvo_Calib_GetVersion() == ORVO_CALIB_VERSION, "version of the loaded library");

  free(wrong);
  free(create);
  free(stereo);
  free(xtalk250);
  free(xtalk500);
  free(empty250);
  free(a.summary);
  free(b.summary);
  return failures == 0 ? 0 : 1;
}

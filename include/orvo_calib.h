/*
 * orvo_calib.h — C interface of the ToF/RGB module calibration library.
 *
 * A station application creates one handle per module with a settings file,
 * runs one calibration stage per Orvo_Calib_Process call (stereo, crosstalk or
 * depth check, chosen by uiCalibMode), asks for the acceptance verdict and the
 * OTP byte images, and destroys the handle.
 *
 * Every record below crosses the library boundary with the natural layout of a
 * 64-bit little-endian target (8-byte pointers, 4-byte integers and floats, no
 * packing). Their sizes and field offsets are part of the interface and are
 * pinned by the static assertions at the end of this file. "Reserved" bytes
 * are neither read nor written by the library.
 *
 * Every entry point returns a 32-bit status: 0 on success, -1 on failure, or
 * a documented extra code. Failures are explained in the log (tag
 * "DTOF_For_Android"), never by exceptions.
 *
 * This header compiles as C11 and as C++.
 */
#ifndef ORVO_CALIB_H
#define ORVO_CALIB_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define ORVO_API __declspec(dllexport)
#else
#define ORVO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C++" {
class Settings;
}
typedef Settings Orvo_Settings;
extern "C" {
#else
/* Opaque to C callers: the parsed settings object owned by the handle. */
typedef struct Orvo_Settings Orvo_Settings;
#endif

/* Calibration modes (Orvo_Calib_InputParams.uiCalibMode). Mode 4 is handled
 * exactly like ORVO_CALIB_DEPTH_CHECK. */
enum {
  ORVO_CALIB_DUAL_STEREO = 1,
  ORVO_CALIB_CROSSTALK = 2,
  ORVO_CALIB_DEPTH_CHECK = 3
};

/* Image type codes (Orvo_Calib_Image.uImageType). */
enum {
  ORVO_IMAGE_TYPE_DEPTH = 6,
  ORVO_IMAGE_TYPE_UNIFORMITY = 7,
  ORVO_IMAGE_TYPE_RAW_HISTOGRAM = 10
};

/* Status codes returned by the entry points. 0 is success and -1 a failure
 * whose reason is in the log; the others name what failed. Where several
 * checks fail, one code is returned: a pose failure (19, 20) over a principal
 * point (17); for the depth figures the last failing one, over a measurement
 * code (2 to 5). docs/interface.md lists which call returns which code. */
enum {
  ORVO_STATUS_OK = 0,
  ORVO_STATUS_FAILED = -1,
  /* Orvo_Calib_Process, depth check (mode 3 or 4): */
  ORVO_STATUS_DEPTH_FRAME_COUNT = 2,       /* too few or too many depth frames */
  ORVO_STATUS_DEPTH_MULTIFRAME_FAILED = 3, /* multi-frame precision could not be measured */
  ORVO_STATUS_DEPTH_PLANE_FAILED = 4,      /* plane precision could not be measured */
  ORVO_STATUS_DEPTH_ABSOLUTE_FAILED = 5,   /* absolute depth error could not be measured */
  /* Orvo_Calib_Create: */
  ORVO_STATUS_SETTINGS_REJECTED = 11,      /* the settings file was rejected */
  /* Orvo_Calib_GenerateOTPBuffer after a stereo run (the camera check failed,
   * no dual image packed; Orvo_Calib_CheckParams clears the pass flags and
   * returns 0 instead): */
  ORVO_STATUS_OPTICAL_CENTER_OUT = 17,     /* a principal point is out of tolerance */
  ORVO_STATUS_TRANSLATION_OUT = 19,        /* the translation is out of tolerance */
  ORVO_STATUS_ROTATION_OUT = 20,           /* the rotation is out of tolerance */
  /* Orvo_Calib_Process, depth acceptance after a depth check: */
  ORVO_STATUS_MULTIFRAME_PRECISION_OUT = 24, /* multi-frame precision above its threshold */
  ORVO_STATUS_PLANE_PRECISION_OUT = 25,      /* plane precision or maximum error above its threshold */
  ORVO_STATUS_ABSOLUTE_DEPTH_OUT = 26        /* absolute depth error above its threshold */
};

/* The library's version. ORVO_CALIB_VERSION is MAJOR * 10000 + MINOR * 100 +
 * PATCH, as Orvo_Calib_GetVersion() returns it for the library actually
 * loaded. The soname carries the major version (see CHANGELOG.md). */
#define ORVO_CALIB_VERSION_MAJOR 2
#define ORVO_CALIB_VERSION_MINOR 4
#define ORVO_CALIB_VERSION_PATCH 0
#define ORVO_CALIB_VERSION                                              \
  (ORVO_CALIB_VERSION_MAJOR * 10000 + ORVO_CALIB_VERSION_MINOR * 100 + \
   ORVO_CALIB_VERSION_PATCH)

/* Sizes in bytes of the two OTP images (their layouts: orvo/otp_layout.h). */
#define ORVO_DUAL_OTP_SIZE 228
#define ORVO_OFFSET_OTP_SIZE 29069
/* Largest OTP_Dual_Buffer_Size and OTP_Crosstalk_Buffer_Size a settings file
 * may give (1 MiB); a larger one is rejected with 11. */
#define ORVO_MAX_OTP_BUFFER_SIZE 1048576

/* Fixed counts of the records. */
#define ORVO_STEREO_SLOT_NUM 10
#define ORVO_TOF_SLOT_NUM 650
#define ORVO_FRAMES_PER_SLOT 4
#define ORVO_XTALK_FRAME_NUM 50
#define ORVO_TOF_PIXEL_NUM 1200
#define ORVO_XTALK_WAVE_LEN 32

/* One frame of an image slot, 552 bytes. pData points to the caller's pixels
 * (8-bit grey for stereo slots, 16-bit unsigned for ToF slots), rows stored
 * back to back; it must stay valid during the call. */
typedef struct Orvo_Calib_Frame {
  uint8_t reserved0[264];
  void* pData;
  uint8_t reserved1[272];
  float fFrequency; /* modulation frequency tag */
  uint8_t reserved2[4];
} Orvo_Calib_Frame;

/* One image slot, 2240 bytes. */
typedef struct Orvo_Calib_Image {
  int32_t iFrameNum; /* frames in use, from the first */
  uint8_t reserved0[4];
  Orvo_Calib_Frame stFrame[ORVO_FRAMES_PER_SLOT];
  uint32_t uiWidth;
  uint32_t uiHeight;
  uint32_t uImageType; /* ORVO_IMAGE_TYPE_*; not examined for stereo slots */
  uint8_t bCdmaOn;     /* depth frames are used only when 0 */
  uint8_t reserved1[11];
} Orvo_Calib_Image;

/* The caller-built input record (1479332 bytes of fields, sizeof 1479336). Orvo_Calib_Create
 * reads uInputDistanceNum and szSettingFile only; the stages read the rest.
 * The library never writes it. */
typedef struct Orvo_Calib_InputParams {
  uint32_t uiCalibMode;      /* ORVO_CALIB_* */
  uint32_t work_distance;    /* board distance of this capture, cm */
  uint8_t uInputDistanceNum; /* must equal the setting Board_Distance_Num */
  char szSettingFile[267];   /* settings file path, NUL-terminated */
  int32_t iImageNum;         /* ToF slots in use (first of stTofImage) */
  uint32_t uiWidth;          /* frame width, pixels */
  uint32_t uiHeight;         /* frame height, pixels */
  uint32_t binSize;          /* crosstalk histogram bin size, ps: 250 or 500 */
  float fDriftVar[ORVO_XTALK_FRAME_NUM]; /* per-frame drift variable */
  float fDriftRef;                       /* reference of the drift variable */
  uint8_t reserved0[8];
  float fCheckValue[ORVO_XTALK_FRAME_NUM]; /* per-frame check value */
  float fCheckVar[ORVO_XTALK_FRAME_NUM];   /* per-frame check variable */
  float fCheckBase;                        /* base of the expected check value */
  float fCheckVarRef;                      /* reference of fCheckVar */
  float* pfPixelRef; /* 1200 per-pixel reference values; read by no stage */
  uint8_t reserved1[4];
  int32_t iCorrMode; /* correction selector of the crosstalk stage */
  /* Slot 2d: RGB image, slot 2d+1: IR image of board pose d (d = 0..4). */
  Orvo_Calib_Image stStereoImage[ORVO_STEREO_SLOT_NUM];
  /* Raw histograms (crosstalk) or depth frames (depth check). */
  Orvo_Calib_Image stTofImage[ORVO_TOF_SLOT_NUM];
  uint32_t uiTofBinSize; /* bin size as seen by the depth check, ps */
} Orvo_Calib_InputParams;

/* Camera block, 76 bytes: fx, fy, cx, cy in pixels of the 240 x 180 working
 * image, then k1, k2, p1, p2, k3. Unused elements are zero. */
typedef struct Orvo_Calib_CameraBlock {
  float fIntrinsic[9];
  float fDistortion[10];
} Orvo_Calib_CameraBlock;

/* Extrinsic block, 140 bytes: pose of the IR camera relative to the RGB
 * camera. Translation in the length unit of the board spacing. */
typedef struct Orvo_Calib_ExtrinsicBlock {
  float fRotation[9];       /* row-major rotation matrix */
  float fRotationVector[3]; /* axis times angle, radians */
  float fTranslation[3];
  float reserved[20];
} Orvo_Calib_ExtrinsicBlock;

/* Depth-check result entry, 24 bytes, millimetres. */
typedef struct Orvo_Calib_DepthCheckResult {
  float MultiFrame_Precision;
  float dualframe_Maxerratio;
  float Plan_Precision;
  float Plan_Max_Erration;
  float Absolute_depth;
  float Absolute_depth_erratio;
} Orvo_Calib_DepthCheckResult;

/* Crosstalk result entry of one histogram bin size, 19332 bytes. */
typedef struct Orvo_Calib_CrosstalkResult {
  float cg_drift_avg;
  float cg_calib_wave[ORVO_XTALK_WAVE_LEN];
  float cg_peak_offset[ORVO_TOF_PIXEL_NUM];
  float cg_amp_ratio[ORVO_TOF_PIXEL_NUM];
  float cg_amp_avg[ORVO_TOF_PIXEL_NUM];
  float cg_raw_tof_avg[ORVO_TOF_PIXEL_NUM];
} Orvo_Calib_CrosstalkResult;

/* Result record of one board distance, 39300 bytes. The stages write into the
 * first record only; the others carry their header bytes. */
typedef struct Orvo_Calib_OutputParams {
  uint8_t uVersion;   /* calibration data version (QV_Calib_Version) */
  uint8_t uDistance;  /* board distance, or the depth-check distance index */
  uint8_t uPassFlag;  /* 1 when the camera check passed */
  uint8_t uBinIndex;  /* crosstalk bin-size index: 0 = 250 ps, 1 = 500 ps */
  /* 0: RGB, 1: IR (with distortion); 2: RGB, 3: IR (intrinsics only). */
  Orvo_Calib_CameraBlock stIntrinsic[4];
  /* 0: with distortion correction; 1: without. */
  Orvo_Calib_ExtrinsicBlock stExtrinsic[2];
  Orvo_Calib_DepthCheckResult tDepth_check_result[2];
  Orvo_Calib_CrosstalkResult stCrosstalk[2];
} Orvo_Calib_OutputParams;

/* The handle, 48 bytes; opaque to callers. Owned by the library from
 * Orvo_Calib_Create to Orvo_Calib_Destory. */
typedef struct Orvo_Calib_Handle {
  Orvo_Settings* pSetting;
  uint32_t uiDualBufferSize;
  uint8_t reserved0[4];
  uint8_t* pDualOffsetBuffer;
  uint32_t uiCrosstalkBufferSize;
  uint8_t reserved1[4];
  uint8_t* pCrosstalkBuffer;
  Orvo_Calib_OutputParams* pstOutputParams; /* Board_Distance_Num records */
} Orvo_Calib_Handle;

/* The caller's destination buffers, 32 bytes. The sizes are capacities on
 * input and byte counts written on output. At creation only pDepthBuffer is
 * needed: a uiDepthBufSize of 0 means "not stated". */
typedef struct Orvo_Calib_Output {
  uint32_t uiDepthBufSize;
  uint8_t reserved0[4];
  uint8_t* pDepthBuffer; /* dual OTP image; at creation, an image to take over */
  uint32_t uiOffsetBufSize;
  uint8_t reserved1[4];
  uint8_t* pOffsetBuffer; /* offset OTP image */
} Orvo_Calib_Output;

/* The caller's summary of the latest results, 38772 bytes. */
typedef struct Orvo_Calib_ParamOutput {
  uint8_t uVersion;
  uint8_t reserved0[3];
  float stIntrinsicParamDC[8]; /* RGB fx, fy, cx, cy, then IR fx, fy, cx, cy */
  float stExtrinsicParamDC[6]; /* rotation vector, then translation */
  Orvo_Calib_CrosstalkResult stCrosstalk[2];
  Orvo_Calib_DepthCheckResult tDepth_check_result[2];
} Orvo_Calib_ParamOutput;

/* Creates a handle from the settings file named in pstInputParams. pstOutput
 * may be null; when its pDepthBuffer holds a dual OTP image read back from a
 * module, its camera parameters are taken over into the first result record
 * (a uiDepthBufSize of 0 reads the 228 bytes as written, 1 to 227 is refused
 * and logged; a checksum that does not match is logged as a warning and the
 * values are still taken over). Returns 0 and stores the handle, -1 on
 * failure, 11 when the settings are rejected; on failure *ppHandle is not
 * written. */
ORVO_API int32_t Orvo_Calib_Create(const Orvo_Calib_InputParams* pstInputParams,
                                   const Orvo_Calib_Output* pstOutput,
                                   Orvo_Calib_Handle** ppHandle);

/* Runs the stage selected by uiCalibMode and returns its status: -1, or 0,
 * or for the depth check one of the codes 2 to 5 and 24 to 26. */
ORVO_API int32_t Orvo_Calib_Process(Orvo_Calib_Handle* pHandle,
                                    const Orvo_Calib_InputParams* pstInputParams);

/* Releases the handle and everything it owns. Always 0. */
ORVO_API int32_t Orvo_Calib_Destory(Orvo_Calib_Handle* pHandle);

/* Copies the camera summary into pstParamOutput and runs the camera check;
 * a failed check clears every pass flag and still returns 0. -1 for a null
 * argument. */
ORVO_API int32_t Orvo_Calib_CheckParams(Orvo_Calib_Handle* pHandle,
                                        Orvo_Calib_ParamOutput* pstParamOutput);

/* Collects the results of the stage that ran last into the summary and packs
 * the matching OTP image into the caller's buffer: after a stereo run the
 * camera check runs first and a failure returns 17, 19 or 20 with no image
 * packed; -1 on a null argument or a buffer below the configured size. */
ORVO_API int32_t Orvo_Calib_GenerateOTPBuffer(Orvo_Calib_Handle* pHandle,
                                              Orvo_Calib_ParamOutput* pstParamOutput,
                                              Orvo_Calib_Output* pstOutput);

/* Verifies a 228-byte dual OTP image file and writes it out as text. */
ORVO_API int32_t Orvo_Calib_ParseAndPrintCameraParams(Orvo_Calib_Handle* pHandle,
                                                      const char* pszOtpFile,
                                                      const char* pszTextFile);

/* ---- Errors an application can read and show ---- */

/* Copies the error records of the handle's last call (every record logged
 * at error priority, prefix included, each ending in a line break; empty
 * after a call without error) into buf, NUL-terminated and cut to len bytes,
 * and returns the length of the whole text (call again with a larger buffer
 * when it is len or more). With a NULL handle, the records of the calling
 * thread's last Orvo_Calib_Create (the one to read after a Create that
 * returned no handle; at most 4095 bytes are kept). -1 when the handle is not
 * live or in use by another call, or buf is NULL while len is not 0. The
 * records are not cleared by reading them. */
ORVO_API int32_t Orvo_Calib_GetLastError(const Orvo_Calib_Handle* pHandle, char* pszBuffer,
                                         size_t uiBufferLen);

/* Kinds of OTP image (Orvo_Calib_VerifyImage). */
enum { ORVO_IMAGE_DUAL = 1, ORVO_IMAGE_OFFSET = 2 };

/* Verdicts on an OTP image. */
enum {
  ORVO_VERDICT_OK = 0,         /* it verifies: size, checksums, counts, pass flag, results */
  ORVO_VERDICT_INCOMPLETE = 1, /* intact, but a crosstalk block was never packed (pass flag 0) */
  ORVO_VERDICT_FAILED = 2,     /* intact, but the module did not pass (dual: pass flag 0;
                                  offset: a block whose results are all zero or hold distances
                                  outside the sensor's range) */
  ORVO_VERDICT_CORRUPT = 3     /* the size, a checksum, a count or a pass flag is wrong */
};

/* Judges size bytes of an image of the given kind, read back from a module or
 * written by a run, and returns its verdict (ORVO_VERDICT_*); reason receives
 * what is wrong or missing in one line, NUL-terminated and cut to reason_len
 * bytes (empty when ok; may be NULL when reason_len is 0). -1 for an unknown
 * kind or a NULL pointer with a non-zero length. Only an image that is
 * ORVO_VERDICT_OK may be burnt. */
ORVO_API int32_t Orvo_Calib_VerifyImage(const uint8_t* pData, size_t uiSize, int32_t iKind,
                                        char* pszReason, size_t uiReasonLen);

/* The name of a status code ("ORVO_STATUS_ROTATION_OUT"), or "unknown status".
 * The string is static. */
ORVO_API const char* Orvo_Calib_StatusName(int32_t iStatus);

/* The version of the library loaded, encoded as ORVO_CALIB_VERSION. */
ORVO_API uint32_t Orvo_Calib_GetVersion(void);

/* Log priorities of the records (Android's values). */
enum { ORVO_LOG_INFO = 4, ORVO_LOG_WARN = 5, ORVO_LOG_ERROR = 6 };

/* Receives a log record: its priority, the tag "DTOF_For_Android" and the
 * formatted text exactly as the library produced it. */
typedef void (*Orvo_Calib_LogSink)(int priority, const char* tag, const char* text, void* user);

/* Installs a sink that receives every record of at least iMinPriority, in
 * every build, besides the log the records always go to (the system log on
 * the device, standard error or the host sink of orvo_host_log.h on a host).
 * NULL removes it. The sink is process-wide and called under a lock, one
 * record at a time, on the thread that logs; it must not call the library.
 * Returns 0. */
ORVO_API int32_t Orvo_Calib_SetLogSink(Orvo_Calib_LogSink pfnSink, void* pUser,
                                       int32_t iMinPriority);

/* ---- Diagnostics: how a stage's figures came about and how well they are
 * known. Computed only when asked, from what the stage kept in the handle;
 * asking changes no record, OTP image or log text of the stage. ---- */

#define ORVO_STEREO_VIEW_NUM 5
#define ORVO_BOARD_POINT_MAX 20
/* The registration map covers the 40 x 30 ToF depth image. */
#define ORVO_REGISTRATION_WIDTH 40
#define ORVO_REGISTRATION_HEIGHT 30
/* The value of a registration map cell whose ToF pixel maps onto no pixel of
 * the RGB working image (it lands off the image, where the RGB distortion is
 * extrapolated, or behind the camera). Negative, so that no cell is taken
 * for a small sigma by a caller that tests cells with sigma >= 0 first; the
 * map's maximum leaves such cells out. */
#define ORVO_REGISTRATION_OUTSIDE (-1.0f)

/* One board view seen by one camera, 196 bytes. */
typedef struct Orvo_Calib_ViewDiagnostics {
  uint32_t uiPointNum;      /* detected centres (20 symmetric, 15 asymmetric grid) */
  float fRms;               /* reprojection RMS by the camera's calibration, working px */
  float fMax;               /* largest reprojection distance, working px */
  float fRotationVector[3]; /* board pose in camera coordinates (axis times angle, rad) */
  float fTranslation[3];    /* board origin in camera coordinates, board length unit */
  float fPoints[ORVO_BOARD_POINT_MAX][2]; /* detected centres (x, y), working px; unused zero */
} Orvo_Calib_ViewDiagnostics;

/* 1 sigma of one camera's calibrated values, 36 bytes. */
typedef struct Orvo_Calib_CameraSigma {
  float fIntrinsic[4];  /* fx, fy, cx, cy, working px */
  float fDistortion[5]; /* k1, k2, p1, p2, k3 (0: held by the calibration) */
} Orvo_Calib_CameraSigma;

/* The stereo run's diagnostics, 11828 bytes. Camera index 0 is the RGB
 * camera, 1 the ToF IR camera; working px are pixels of the 240 x 180
 * working image. */
typedef struct Orvo_Calib_StereoDiagnostics {
  uint32_t uiViewNum;          /* board views (5) */
  uint32_t uiPointNum;         /* centres per view */
  float fRgbRms;               /* the stage's RMS figures as it logs them, px */
  float fTofRms;
  float fStereoRms;
  float fResidualSigma[2];     /* residual 1 sigma of each camera's centres, px */
  uint32_t uiDegreesOfFreedom; /* residuals minus free parameters of the joint problem */
  uint32_t uiParameterNum;     /* free parameters of the joint problem */
  Orvo_Calib_ViewDiagnostics stView[2][ORVO_STEREO_VIEW_NUM]; /* [camera][view] */
  Orvo_Calib_CameraSigma stSigma[2];                          /* [camera] */
  float fRotationVectorSigma[3]; /* rad */
  float fTranslationSigma[3];    /* board length unit */
  /* The modelled systematic error of the same values (estimate minus truth
   * expected from the offset of circle centres on tilted boards), same units. */
  Orvo_Calib_CameraSigma stBias[2];
  float fRotationVectorBias[3];
  float fTranslationBias[3];
  /* Registration of ToF pixels onto the RGB image at the two depth-check
   * distances (Depth_Check_Distance; 0 where the settings name none). */
  float fRegistrationDistance[2];    /* mm (cm of the settings times 10) */
  float fRegistrationSigmaMax[2];    /* largest value of the map's cells that map inside the
                                        RGB image, RGB working px; +infinity when none does
                                        (0 where the settings name no distance) */
  float fRegistrationSigmaCentre[2]; /* value at ToF pixel (20, 15), RGB working px
                                        (ORVO_REGISTRATION_OUTSIDE when it maps outside) */
  uint32_t uiRegistrationWidth;      /* ORVO_REGISTRATION_WIDTH */
  uint32_t uiRegistrationHeight;     /* ORVO_REGISTRATION_HEIGHT */
  /* [distance][row][column]: 1 sigma of the RGB pixel a ToF pixel maps onto,
   * along its least certain direction, RGB working px; ORVO_REGISTRATION_OUTSIDE
   * where the ToF pixel maps onto no pixel of the 240 x 180 RGB working image. */
  float fRegistrationSigma[2][ORVO_REGISTRATION_HEIGHT][ORVO_REGISTRATION_WIDTH];
  /* Cells of each map whose ToF pixel maps inside the RGB working image, of
   * ORVO_REGISTRATION_WIDTH x ORVO_REGISTRATION_HEIGHT (0 where the settings
   * name no distance). */
  uint32_t uiRegistrationInsideNum[2];
} Orvo_Calib_StereoDiagnostics;

/* The plane-precision measurement of one depth-check distance, 32 bytes. */
typedef struct Orvo_Calib_DepthDiagnostics {
  float fPlane[3];          /* z = a x + b y + c over the window: a, b (mm per mm), c (mm) */
  uint32_t uiInlierNum;     /* window points within the residual threshold */
  uint32_t uiOutlierNum;    /* window points beyond it */
  uint32_t uiWindowPixelNum; /* pixels of the closed central window */
  uint32_t uiValidPixelNum; /* of those, pixels with a depth in (0, 5000] mm */
  float fFillRate;          /* uiValidPixelNum / uiWindowPixelNum, 0..1 */
} Orvo_Calib_DepthDiagnostics;

/* Fills pstDiagnostics from the last successful stereo run of the handle.
 * 0, or -1 (logged) for a null argument or when no stereo run succeeded on
 * this handle since its creation or since its last failed stereo run. */
ORVO_API int32_t Orvo_Calib_GetStereoDiagnostics(Orvo_Calib_Handle* pHandle,
                                                 Orvo_Calib_StereoDiagnostics* pstDiagnostics);

/* Fills pstDiagnostics from the last depth check of distance index uIndex
 * (0 or 1) whose plane precision was measured. 0, or -1 (logged). */
ORVO_API int32_t Orvo_Calib_GetDepthDiagnostics(Orvo_Calib_Handle* pHandle, uint32_t uIndex,
                                                Orvo_Calib_DepthDiagnostics* pstDiagnostics);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout checks: the offsets below are part of the interface. ---- */
#ifdef __cplusplus
#define ORVO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ORVO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

ORVO_STATIC_ASSERT(sizeof(void*) == 8, "the records are laid out for 64-bit targets");

ORVO_STATIC_ASSERT(sizeof(Orvo_Calib_Frame) == 552, "Orvo_Calib_Frame size");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_Frame, pData) == 264, "Frame.pData");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_Frame, fFrequency) == 544, "Frame.fFrequency");

ORVO_STATIC_ASSERT(sizeof(Orvo_Calib_Image) == 2240, "Orvo_Calib_Image size");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_Image, iFrameNum) == 0, "Image.iFrameNum");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_Image, stFrame) == 8, "Image.stFrame");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_Image, uiWidth) == 2216, "Image.uiWidth");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_Image, uiHeight) == 2220, "Image.uiHeight");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_Image, uImageType) == 2224, "Image.uImageType");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_Image, bCdmaOn) == 2228, "Image.bCdmaOn");

ORVO_STATIC_ASSERT(sizeof(Orvo_Calib_InputParams) >= 1479332, "Orvo_Calib_InputParams size");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, uiCalibMode) == 0, "Input.uiCalibMode");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, work_distance) == 4, "Input.work_distance");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, uInputDistanceNum) == 8, "Input.uInputDistanceNum");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, szSettingFile) == 9, "Input.szSettingFile");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, iImageNum) == 276, "Input.iImageNum");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, uiWidth) == 280, "Input.uiWidth");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, uiHeight) == 284, "Input.uiHeight");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, binSize) == 288, "Input.binSize");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, fDriftVar) == 292, "Input.fDriftVar");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, fDriftRef) == 492, "Input.fDriftRef");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, fCheckValue) == 504, "Input.fCheckValue");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, fCheckVar) == 704, "Input.fCheckVar");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, fCheckBase) == 904, "Input.fCheckBase");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, fCheckVarRef) == 908, "Input.fCheckVarRef");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, pfPixelRef) == 912, "Input.pfPixelRef");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, iCorrMode) == 924, "Input.iCorrMode");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, stStereoImage) == 928, "Input.stStereoImage");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, stTofImage) == 23328, "Input.stTofImage");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_InputParams, uiTofBinSize) == 1479328, "Input.uiTofBinSize");

ORVO_STATIC_ASSERT(sizeof(Orvo_Calib_CameraBlock) == 76, "camera block size");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_CameraBlock, fDistortion) == 36, "camera block fDistortion");
ORVO_STATIC_ASSERT(sizeof(Orvo_Calib_ExtrinsicBlock) == 140, "extrinsic block size");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_ExtrinsicBlock, fRotationVector) == 36, "extrinsic fRotationVector");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_ExtrinsicBlock, fTranslation) == 48, "extrinsic fTranslation");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_ExtrinsicBlock, reserved) == 60, "extrinsic reserved");
ORVO_STATIC_ASSERT(sizeof(Orvo_Calib_DepthCheckResult) == 24, "depth-check result size");
ORVO_STATIC_ASSERT(sizeof(Orvo_Calib_CrosstalkResult) == 19332, "crosstalk result size");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_CrosstalkResult, cg_calib_wave) == 4, "crosstalk cg_calib_wave");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_CrosstalkResult, cg_peak_offset) == 132, "crosstalk cg_peak_offset");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_CrosstalkResult, cg_amp_ratio) == 4932, "crosstalk cg_amp_ratio");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_CrosstalkResult, cg_amp_avg) == 9732, "crosstalk cg_amp_avg");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_CrosstalkResult, cg_raw_tof_avg) == 14532, "crosstalk cg_raw_tof_avg");

ORVO_STATIC_ASSERT(sizeof(Orvo_Calib_OutputParams) == 39300, "Orvo_Calib_OutputParams size");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_OutputParams, uVersion) == 0, "Output.uVersion");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_OutputParams, uDistance) == 1, "Output.uDistance");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_OutputParams, uPassFlag) == 2, "Output.uPassFlag");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_OutputParams, uBinIndex) == 3, "Output.uBinIndex");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_OutputParams, stIntrinsic) == 4, "Output.stIntrinsic");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_OutputParams, stExtrinsic) == 308, "Output.stExtrinsic");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_OutputParams, tDepth_check_result) == 588, "Output.tDepth_check_result");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_OutputParams, stCrosstalk) == 636, "Output.stCrosstalk");

ORVO_STATIC_ASSERT(sizeof(Orvo_Calib_Handle) == 48, "Orvo_Calib_Handle size");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_Handle, pSetting) == 0, "Handle.pSetting");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_Handle, uiDualBufferSize) == 8, "Handle.uiDualBufferSize");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_Handle, pDualOffsetBuffer) == 16, "Handle.pDualOffsetBuffer");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_Handle, uiCrosstalkBufferSize) == 24, "Handle.uiCrosstalkBufferSize");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_Handle, pCrosstalkBuffer) == 32, "Handle.pCrosstalkBuffer");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_Handle, pstOutputParams) == 40, "Handle.pstOutputParams");

ORVO_STATIC_ASSERT(sizeof(Orvo_Calib_Output) == 32, "Orvo_Calib_Output size");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_Output, uiDepthBufSize) == 0, "Output desc.uiDepthBufSize");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_Output, pDepthBuffer) == 8, "Output desc.pDepthBuffer");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_Output, uiOffsetBufSize) == 16, "Output desc.uiOffsetBufSize");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_Output, pOffsetBuffer) == 24, "Output desc.pOffsetBuffer");

ORVO_STATIC_ASSERT(sizeof(Orvo_Calib_ParamOutput) == 38772, "Orvo_Calib_ParamOutput size");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_ParamOutput, stIntrinsicParamDC) == 4, "Summary.stIntrinsicParamDC");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_ParamOutput, stExtrinsicParamDC) == 36, "Summary.stExtrinsicParamDC");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_ParamOutput, stCrosstalk) == 60, "Summary.stCrosstalk");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_ParamOutput, tDepth_check_result) == 38724, "Summary.tDepth_check_result");

ORVO_STATIC_ASSERT(sizeof(Orvo_Calib_ViewDiagnostics) == 196, "view diagnostics size");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_ViewDiagnostics, fRms) == 4, "view fRms");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_ViewDiagnostics, fMax) == 8, "view fMax");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_ViewDiagnostics, fRotationVector) == 12, "view fRotationVector");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_ViewDiagnostics, fTranslation) == 24, "view fTranslation");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_ViewDiagnostics, fPoints) == 36, "view fPoints");
ORVO_STATIC_ASSERT(sizeof(Orvo_Calib_CameraSigma) == 36, "camera sigma size");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_CameraSigma, fDistortion) == 16, "camera sigma fDistortion");
ORVO_STATIC_ASSERT(sizeof(Orvo_Calib_StereoDiagnostics) == 11828, "stereo diagnostics size");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_StereoDiagnostics, fRgbRms) == 8, "stereo fRgbRms");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_StereoDiagnostics, fResidualSigma) == 20, "stereo fResidualSigma");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_StereoDiagnostics, uiDegreesOfFreedom) == 28, "stereo uiDegreesOfFreedom");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_StereoDiagnostics, uiParameterNum) == 32, "stereo uiParameterNum");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_StereoDiagnostics, stView) == 36, "stereo stView");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_StereoDiagnostics, stSigma) == 1996, "stereo stSigma");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_StereoDiagnostics, fRotationVectorSigma) == 2068, "stereo fRotationVectorSigma");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_StereoDiagnostics, fTranslationSigma) == 2080, "stereo fTranslationSigma");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_StereoDiagnostics, stBias) == 2092, "stereo stBias");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_StereoDiagnostics, fRotationVectorBias) == 2164, "stereo fRotationVectorBias");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_StereoDiagnostics, fTranslationBias) == 2176, "stereo fTranslationBias");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_StereoDiagnostics, fRegistrationDistance) == 2188, "stereo fRegistrationDistance");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_StereoDiagnostics, fRegistrationSigmaMax) == 2196, "stereo fRegistrationSigmaMax");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_StereoDiagnostics, fRegistrationSigmaCentre) == 2204, "stereo fRegistrationSigmaCentre");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_StereoDiagnostics, uiRegistrationWidth) == 2212, "stereo uiRegistrationWidth");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_StereoDiagnostics, fRegistrationSigma) == 2220, "stereo fRegistrationSigma");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_StereoDiagnostics, uiRegistrationInsideNum) == 11820, "stereo uiRegistrationInsideNum");
ORVO_STATIC_ASSERT(sizeof(Orvo_Calib_DepthDiagnostics) == 32, "depth diagnostics size");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_DepthDiagnostics, uiInlierNum) == 12, "depth uiInlierNum");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_DepthDiagnostics, uiWindowPixelNum) == 20, "depth uiWindowPixelNum");
ORVO_STATIC_ASSERT(offsetof(Orvo_Calib_DepthDiagnostics, fFillRate) == 28, "depth fFillRate");

#endif /* ORVO_CALIB_H */

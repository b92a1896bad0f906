// Settings: everything that is fixed for one production line, read once per
// handle from an OpenCV file-storage document whose top-level map "Settings"
// holds 57 keys. Scalar keys are kept as read; list keys are kept as their raw
// string and parsed into the typed lists below by ParseParams, which also
// checks that the lists have the lengths their count keys announce. The
// outcome is m_bValidInput.
#pragma once

#include <opencv2/core.hpp>
#include <memory>
#include <string>
#include <vector>

#include "orvo/export.h"

// One circle-board description (five values per record in the settings).
typedef struct _sCircleBoardInfo_t {
  int iValue0;
  int iValue1;
  float fSpacing;  // circle spacing; the board's length unit
  int iValue3;
  int iValue4;
} _sCircleBoardInfo_t;
static_assert(sizeof(_sCircleBoardInfo_t) == 20, "_sCircleBoardInfo_t size");

// Standard camera values or their tolerances for one board distance: values
// 0..16 in the settings, value 0 the integer, values 1..16 in fValue[0..15].
// The camera check reads values 2..5 (principal points), 8..10 (translation)
// and 11..13 (rotation vector).
typedef struct tagCameraParamsInfo {
  int iValue0;
  float fValue[16];
  // Value k (1..16) of the record.
  float value(int k) const { return fValue[k - 1]; }
} tagCameraParamsInfo;
static_assert(sizeof(tagCameraParamsInfo) == 68, "tagCameraParamsInfo size");

// Depth-check thresholds of one work distance, millimetres.
typedef struct tagDepthCheckTheshold {
  float MultiFramePrecisionn_Treshold;
  float PlanPrecision_Treshold;
  float fPlaneMaxErration;
  float DepthErratio_Treshold;
  float fReserved[2];
} tagDepthCheckTheshold;
static_assert(sizeof(tagDepthCheckTheshold) == 24, "tagDepthCheckTheshold size");

// Depth-check analysis parameters (key Depth_Check_parameter).
typedef struct tagDepthCheckParams {
  int totalframenum[2];  // frames expected at work-distance index 0 and 1
  float ROIRatio;        // central window ratio
  float threshold;       // plane residual threshold
  unsigned char reserved[40];
} tagDepthCheckParams;
static_assert(sizeof(tagDepthCheckParams) == 56, "tagDepthCheckParams size");

namespace orvo {
struct StereoObservations;
struct DepthObservations;
}  // namespace orvo

class ORVO_API Settings {
 public:
  Settings();
  ~Settings();
  Settings(const Settings&);
  Settings& operator=(const Settings&);

  // Fetches every key from the "Settings" node (absent keys read as 0, 0.0 or
  // "") and then runs ParseParams. Does nothing when already invalid.
  // A value of the wrong kind, or an integer that does not fit 32 bits, is
  // logged and makes the settings invalid (GetSetting then rejects them).
  // A key that no setting reads is warned with the closest known key.
  void read(const cv::FileNode& node);

  // Parses every list key in the fixed order and checks the counts; sets
  // m_bValidInput.
  void ParseParams();
  // True when every list has the length its count key announces; logs each
  // mismatch.
  bool CheckParamsValid();

  // Index of the first Board_Distance value equal to distance, or -1.
  int GetCurPhotosDistanceIndex(int distance);

  // List parsers: each takes the raw string by value. Tokens that are not
  // numbers and incomplete groups throw std::invalid_argument.
  void String2CircleBoardInfo(std::string str, std::vector<_sCircleBoardInfo_t>& out);
  int String2Vector_int(std::string str, std::vector<int>& out);
  int String2CameraParams(std::string str, std::vector<tagCameraParamsInfo>& out);
  void String2Vector_Point(std::string str, cv::Point& out);
  int String2Vector_float(std::string str, std::vector<float>& out);
  int String2Vector_Point_Vec(std::string str, std::vector<cv::Point>& out);
  int String2DepthCheckTheshold(std::string str, std::vector<tagDepthCheckTheshold>& out);
  int String2DepthCheckParams(std::string str, tagDepthCheckParams& out);

  // ---- Raw values, in the order Settings::read fetches them ----
  std::string m_strCircleBoardInfo;            // 1  Circle_Board_Info
  float m_fFrontAngleThreshold;                // 2  FrontAngleThreshold
  float m_fZRotateThreshold;                   // 3  ZRotateThreshold
  int m_bsDetectCircle;                        // 4  Bs_Detect_Circle
  int m_orvo_offset_calib;                     // 5  Orvo_Offset_Calib: the stage that ran last
  int m_binaryMethod;                          // 6  Binary_Method
  int m_binaryThreshold;                       // 7  Binary_Threshold
  int m_debugLevel;                            // 8  Debug_Level (consulted by nothing)
  std::string m_inputFile;                     // 9  InputFile
  std::string m_writeOutputFileName;           // 10 Write_outputFileName
  int m_calibChartVersion;                     // 11 QV_CalibChart_Version
  int m_calibChartPattern;                     // 12 QV_CalibChart_Pattern: 1 symmetric grid
  int m_calibVersion;                          // 13 QV_Calib_Version
  int m_boardDistanceNum;                      // 14 Board_Distance_Num
  std::string m_strPhotosInOneDistance;        // 15 Photos_In_One_Distance
  std::string m_strBoardDistance;              // 16 Board_Distance
  int m_otpDualBufferSize;                     // 17 OTP_Dual_Buffer_Size
  int m_otpCrosstalkBufferSize;                // 18 OTP_Crosstalk_Buffer_Size
  std::string m_strFreqData;                   // 19 Freq_data
  std::string m_strGrayThresthold;             // 20 CEC_GrayThreshold
  int m_cecConfEdgeThreshold;                  // 21 CEC_confEdgeThreshold
  int m_cecImageHeight;                        // 22 CEC_imageHeight
  int m_cecImageWidth;                         // 23 CEC_imageWidth
  int m_cecBlockNum;                           // 24 CEC_BlockNum
  int m_cecAreaMin;                            // 25 CEC_areaMin
  int m_cecAreaMax;                            // 26 CEC_areaMax
  int m_cecLengthMin;                          // 27 CEC_lengthMin
  int m_cecLengthMax;                          // 28 CEC_lengthMax
  int m_cecPixelNum;                           // 29 CEC_pixel_num
  int m_cecLockupTableSize;                    // 30 CEC_cecLockupTableSize
  std::string m_strRoi;                        // 31 CEC_Roi
  int m_cecCatTreePositionError;               // 32 CEC_catTreePositionError
  std::string m_strPositionCheckCenter;        // 33 CEC_PositionCheckCenter
  std::string m_strGroundTruth60M;             // 34 CEC_groundTruth60M
  std::string m_strGroundTruth100M;            // 35 CEC_groundTruth100M
  int m_groundTruthNum;                        // 36 CEC_groundTruth_Num
  int m_grayThrestholdNum;                     // 37 CEC_GrayThreshold_Num
  int m_RoiNum;                                // 38 CEC_Roi_Num
  std::string m_strCECPhaseOffset;             // 39 CEC_Phase_offset
  std::string m_writeCECResultsFileName;       // 40 Write_CECResultsFileName
  float m_cecCheckThreshold;                   // 41 CEC_check_threshold
  std::string m_strCECLeftThreshold;           // 42 CEC_left_threshold
  int m_cecCheckFlag;                          // 43 CEC_check_flag
  int m_cecCheckUp;                            // 44 CEC_check_up
  int m_cecCheckDown;                          // 45 CEC_check_down
  int m_cecCheckLeft;                          // 46 CEC_check_left
  int m_cecCheckRight;                         // 47 CEC_check_right
  std::string m_strAdditionalOffsetRoi;        // 48 Additional_Offset_Roi
  std::string m_strAdditionalOffsetThreshold;  // 49 Additional_Offset_threshold
  std::string m_strCameraParams;               // 50 Camera_Params
  std::string m_strCameraParamsThreshold;      // 51 Camera_Params_Threshold
  int m_iDepthCheckThesholdnum;                // 52 Depth_Check_Mode_Num
  float m_fUniformityThreshold;                // 53 Uniformity_Threshold
  float m_fUniformityCenterBrightnessThreshold;  // 54 UniformityCenterBrightness_Threshold
  std::string m_strDepthCheckDistance;         // 55 Depth_Check_Distance
  std::string m_strDepthCheckThreshold;        // 56 Depth_Check_Threshold
  std::string m_strDepthCheckParameter;        // 57 Depth_Check_parameter

  // ---- Parsed lists ----
  std::vector<_sCircleBoardInfo_t> m_vecCircleBoardInfo;      // Circle_Board_Info
  std::vector<int> m_vecBoardDistance;                        // Board_Distance
  std::vector<tagCameraParamsInfo> m_vecCameraParams;         // Camera_Params (standards)
  std::vector<tagCameraParamsInfo> m_vecCameraParamsThreshold;  // Camera_Params_Threshold
  std::vector<int> m_vecPhotosInOneDistance;                  // Photos_In_One_Distance
  cv::Point m_positionCheckCenter;                            // CEC_PositionCheckCenter
  std::vector<float> m_groundTruth60M;                        // CEC_groundTruth60M
  std::vector<float> m_groundTruth100M;                       // CEC_groundTruth100M
  std::vector<int> m_grayThresthold;                          // CEC_GrayThreshold
  std::vector<cv::Point> m_Roi;                               // CEC_Roi
  std::vector<float> m_vecCECPhaseOffset;                     // CEC_Phase_offset
  std::vector<float> m_vecAdditionalOffsetRoi;                // Additional_Offset_Roi
  std::vector<float> m_vecAdditionalOffsetThreshold;          // Additional_Offset_threshold
  std::vector<float> m_vecFreqData;                           // Freq_data
  std::vector<float> m_vecCECLeftThreshold;                   // CEC_left_threshold
  std::vector<float> m_vecDepthCheckDistance;                 // Depth_Check_Distance, cm
  std::vector<tagDepthCheckTheshold> m_vecDepthCheckTheshold;  // Depth_Check_Threshold
  tagDepthCheckParams m_depthCheckParams;                     // Depth_Check_parameter

  bool m_bValidInput;

  // ---- What the handle's calls have done (not read from the file) ----
  // Crosstalk blocks that OTP generation packed on this handle: value 1 for
  // bin-size index 0 (250 ps), 2 for index 1 (500 ps). The offset image's
  // pass flag is 1 once both are set.
  unsigned char m_packedBinMask;
  // True after a crosstalk call that ran no stage (no image slot): its results
  // are not this call's, so OTP generation refuses to pack them until a
  // crosstalk stage runs again.
  bool m_xtalkNothingToPack;

  // ---- What the stages keep for their diagnostics (not settings) ----
  // Set by a successful stereo run, cleared when one begins.
  std::shared_ptr<const orvo::StereoObservations> m_stereoObservations;
  // Per depth-check distance index: set by a measured plane precision,
  // cleared when a depth check of that index begins.
  std::shared_ptr<const orvo::DepthObservations> m_depthObservations[2];
};

// Reads the settings file at path into settings. Returns 1 when the file was
// read and is valid, -1 otherwise (each failure logged at error priority).
ORVO_API int GetSetting(Settings& settings, const std::string& path);

// Settings defaults, Settings::read and GetSetting: reading the "Settings" map
// of a file-storage document into the Settings object.

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <opencv2/core/persistence.hpp>

#include "log/orvo_log.h"
#include "yaml_guard.h"
#include "orvo/settings.h"

Settings::Settings()
    : m_fFrontAngleThreshold(0.12f),
      m_fZRotateThreshold(0.12f),
      m_bsDetectCircle(0),
      m_orvo_offset_calib(1),
      m_binaryMethod(4),
      m_binaryThreshold(5),
      m_debugLevel(0),
      m_calibChartVersion(3),
      m_calibChartPattern(0),
      m_calibVersion(1),
      m_boardDistanceNum(1),
      m_otpDualBufferSize(0),
      m_otpCrosstalkBufferSize(0),
      m_cecConfEdgeThreshold(0),
      m_cecImageHeight(0),
      m_cecImageWidth(0),
      m_cecBlockNum(0),
      m_cecAreaMin(0),
      m_cecAreaMax(0),
      m_cecLengthMin(0),
      m_cecLengthMax(0),
      m_cecPixelNum(0),
      m_cecLockupTableSize(0),
      m_cecCatTreePositionError(0),
      m_groundTruthNum(0),
      m_grayThrestholdNum(0),
      m_RoiNum(0),
      m_cecCheckThreshold(0.0f),
      m_cecCheckFlag(0),
      m_cecCheckUp(0),
      m_cecCheckDown(0),
      m_cecCheckLeft(0),
      m_cecCheckRight(0),
      m_iDepthCheckThesholdnum(12),
      m_fUniformityThreshold(0.1f),
      m_fUniformityCenterBrightnessThreshold(20.0f),
      m_positionCheckCenter(0, 0),
      m_bValidInput(true),
      m_packedBinMask(0),
      m_xtalkNothingToPack(false) {
  std::memset(&m_depthCheckParams, 0, sizeof m_depthCheckParams);
}

Settings::~Settings() = default;
Settings::Settings(const Settings&) = default;
Settings& Settings::operator=(const Settings&) = default;

namespace {

// Fetches one key of the "Settings" map into its member. An absent key reads
// as 0, 0.0 or ""; a value of the wrong kind is logged and makes the whole
// read fail.
class KeyReader {
 public:
  explicit KeyReader(const cv::FileNode& node) : node_(node) {}

  bool ok() const { return ok_; }

  void get(const char* key, int& member) {
    if (!ok_) return;
    const cv::FileNode value = node_[key];
    if (value.isNone()) {
      member = 0;
    } else if (value.isInt()) {
      member = static_cast<int>(value);
    } else if (value.isReal() && std::isfinite(value.real()) &&
               std::fabs(value.real()) <= std::numeric_limits<int>::max()) {
      member = static_cast<int>(value);
    } else {
      reject(key, "an integer");
    }
  }

  void get(const char* key, float& member) {
    if (!ok_) return;
    const cv::FileNode value = node_[key];
    if (value.isNone()) {
      member = 0.0f;
    } else if (value.isInt() || (value.isReal() && std::isfinite(value.real()) &&
                                 std::fabs(value.real()) <= std::numeric_limits<float>::max())) {
      member = static_cast<float>(value.real());
    } else {
      reject(key, "a finite number");
    }
  }

  void get(const char* key, std::string& member) {
    if (!ok_) return;
    const cv::FileNode value = node_[key];
    if (value.isNone()) {
      member.clear();
    } else if (value.isString()) {
      member = value.string();
    } else {
      reject(key, "a string");
    }
  }

 private:
  void reject(const char* key, const char* kind) {
    ORVO_LOGE("Settings::read", "Settings::read:key [%s] cannot be read as %s!\n", key, kind);
    ok_ = false;
  }

  const cv::FileNode& node_;
  bool ok_ = true;
};

}  // namespace

void Settings::read(const cv::FileNode& node) {
  if (!m_bValidInput) return;

  KeyReader r(node);
  r.get("Circle_Board_Info", m_strCircleBoardInfo);
  r.get("FrontAngleThreshold", m_fFrontAngleThreshold);
  r.get("ZRotateThreshold", m_fZRotateThreshold);
  r.get("Bs_Detect_Circle", m_bsDetectCircle);
  r.get("Orvo_Offset_Calib", m_orvo_offset_calib);
  r.get("Binary_Method", m_binaryMethod);
  r.get("Binary_Threshold", m_binaryThreshold);
  r.get("Debug_Level", m_debugLevel);
  r.get("InputFile", m_inputFile);
  r.get("Write_outputFileName", m_writeOutputFileName);
  r.get("QV_CalibChart_Version", m_calibChartVersion);
  r.get("QV_CalibChart_Pattern", m_calibChartPattern);
  r.get("QV_Calib_Version", m_calibVersion);
  r.get("Board_Distance_Num", m_boardDistanceNum);
  r.get("Photos_In_One_Distance", m_strPhotosInOneDistance);
  r.get("Board_Distance", m_strBoardDistance);
  r.get("OTP_Dual_Buffer_Size", m_otpDualBufferSize);
  r.get("OTP_Crosstalk_Buffer_Size", m_otpCrosstalkBufferSize);
  r.get("Freq_data", m_strFreqData);
  r.get("CEC_GrayThreshold", m_strGrayThresthold);
  r.get("CEC_confEdgeThreshold", m_cecConfEdgeThreshold);
  r.get("CEC_imageHeight", m_cecImageHeight);
  r.get("CEC_imageWidth", m_cecImageWidth);
  r.get("CEC_BlockNum", m_cecBlockNum);
  r.get("CEC_areaMin", m_cecAreaMin);
  r.get("CEC_areaMax", m_cecAreaMax);
  r.get("CEC_lengthMin", m_cecLengthMin);
  r.get("CEC_lengthMax", m_cecLengthMax);
  r.get("CEC_pixel_num", m_cecPixelNum);
  r.get("CEC_cecLockupTableSize", m_cecLockupTableSize);
  r.get("CEC_Roi", m_strRoi);
  r.get("CEC_catTreePositionError", m_cecCatTreePositionError);
  r.get("CEC_PositionCheckCenter", m_strPositionCheckCenter);
  r.get("CEC_groundTruth60M", m_strGroundTruth60M);
  r.get("CEC_groundTruth100M", m_strGroundTruth100M);
  r.get("CEC_groundTruth_Num", m_groundTruthNum);
  r.get("CEC_GrayThreshold_Num", m_grayThrestholdNum);
  r.get("CEC_Roi_Num", m_RoiNum);
  r.get("CEC_Phase_offset", m_strCECPhaseOffset);
  r.get("Write_CECResultsFileName", m_writeCECResultsFileName);
  r.get("CEC_check_threshold", m_cecCheckThreshold);
  r.get("CEC_left_threshold", m_strCECLeftThreshold);
  r.get("CEC_check_flag", m_cecCheckFlag);
  r.get("CEC_check_up", m_cecCheckUp);
  r.get("CEC_check_down", m_cecCheckDown);
  r.get("CEC_check_left", m_cecCheckLeft);
  r.get("CEC_check_right", m_cecCheckRight);
  r.get("Additional_Offset_Roi", m_strAdditionalOffsetRoi);
  r.get("Additional_Offset_threshold", m_strAdditionalOffsetThreshold);
  r.get("Camera_Params", m_strCameraParams);
  r.get("Camera_Params_Threshold", m_strCameraParamsThreshold);
  r.get("Depth_Check_Mode_Num", m_iDepthCheckThesholdnum);
  r.get("Uniformity_Threshold", m_fUniformityThreshold);
  r.get("UniformityCenterBrightness_Threshold", m_fUniformityCenterBrightnessThreshold);
  r.get("Depth_Check_Distance", m_strDepthCheckDistance);
  r.get("Depth_Check_Threshold", m_strDepthCheckThreshold);
  r.get("Depth_Check_parameter", m_strDepthCheckParameter);
  if (!r.ok()) {
    m_bValidInput = false;
    return;
  }

  ParseParams();
}

int GetSetting(Settings& settings, const std::string& path) {
  if (!orvo::is_plain_text(path)) {
    ORVO_LOGE("GetSetting", "GetSetting:settings file is not plain text (it holds a control character)!\n");
    settings.m_bValidInput = false;
    ORVO_LOGE("GetSetting", "GetSetting:Invalid input detected. Application stopping.\n");
    return -1;
  }
  if (!orvo::is_single_margin_document(path, true)) {
    ORVO_LOGE("GetSetting",
              "GetSetting:settings file is not one YAML document with its root map at the margin!\n");
    settings.m_bValidInput = false;
    ORVO_LOGE("GetSetting", "GetSetting:Invalid input detected. Application stopping.\n");
    return -1;
  }

  cv::FileStorage fs;
  try {
    fs.open(path, cv::FileStorage::READ);
  } catch (const std::exception& e) {
    ORVO_LOGE("GetSetting", "GetSetting:settings file is not a readable file-storage document: %s\n",
              e.what());
    settings.m_bValidInput = false;
  }
  if (settings.m_bValidInput && !fs.isOpened()) {
    ORVO_LOGE("GetSetting", "Could not open the configuration file: \"");
    return -1;
  }

  if (settings.m_bValidInput) {
    try {
      const cv::FileNode node = fs["Settings"];
      if (node.isNone()) {
        // Any file-storage document opens (a capture manifest, a misspelt
        // "Setting:" map): the station must learn that none of it was used.
        ORVO_LOGW("GetSetting",
                  "GetSetting:settings file [%s] has no \"Settings\" map, the default settings are "
                  "used!\n",
                  path.c_str());
        settings = Settings();
      } else if (!node.isMap()) {
        ORVO_LOGE("GetSetting", "GetSetting:node \"Settings\" is not a map!\n");
        settings.m_bValidInput = false;
      } else {
        settings.read(node);
      }
    } catch (const std::exception& e) {
      ORVO_LOGE("GetSetting", "GetSetting:settings file cannot be read: %s\n", e.what());
      settings.m_bValidInput = false;
    }
  }
  fs.release();

  if (settings.m_bValidInput) return 1;
  ORVO_LOGE("GetSetting", "GetSetting:Invalid input detected. Application stopping.\n");
  return -1;
}

// Settings defaults, Settings::read and GetSetting: reading the "Settings" map
// of a file-storage document into the Settings object.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <opencv2/core/persistence.hpp>

#include "log/orvo_log.h"
#include "yaml_guard.h"
#include "orvo/settings.h"

// These defaults take effect when no "Settings" map is read. Once read() runs, an absent key
// overwrites its member with 0 or "": without Binary_Method the value becomes 0, not 4. Changing a
// default here therefore does not change what a missing key means.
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
// The text of the file GetSetting is reading on this thread, for the checks
// that the parsed document cannot answer; null when read() is called on its
// own.
thread_local const std::string* t_settings_text = nullptr;

// The file-storage reader keeps an integer as 32 bits and wraps a larger
// one silently (4294967308 reads as 12), so the digits written after the key
// in the file's text are checked too: true when they name a value outside
// the 32-bit range. Covers the YAML and JSON forms (key: 1, "key": 1) and XML
// (<key>1</key>).
bool integer_text_overflows(const std::string& text, const char* key) {
  const size_t key_length = std::strlen(key);
  const auto is_name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  };
  // Looks at each place where the key occurs in the whole text, not just inside the "Settings"
  // map, and one value out of range is enough for true.
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    if (at > 0 && is_name_char(text[at - 1])) continue;
    size_t i = at + key_length;
    // The characters on both sides must not belong to a name, or a longer key would match:
    // searching for CEC_Roi_Num must not stop at CEC_Roi_Num2.
    if (i < text.size() && is_name_char(text[i])) continue;
    if (i < text.size() && text[i] == '"') ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    // Without a ':' or '>' the occurrence is not a key, for example a word inside a comment or a
    // string, and the search goes on.
    if (i >= text.size() || (text[i] != ':' && text[i] != '>')) continue;
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Leading zeros aside, more than ten digits never fit.
    while (i + 1 < text.size() && text[i] == '0' && std::isdigit(static_cast<unsigned char>(text[i + 1]))) ++i;
    long long value = 0;
    size_t digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
      // Accumulation stops after 11 digits, so the long long cannot overflow however long the
      // number is. The digits are still counted for the test below.
      if (digits < 11) value = value * 10 + (text[i] - '0');
    }
    // No digits follow the closing tag of an XML element, or a key whose value is text; neither
    // says anything about the range.
    if (digits == 0) continue;
    if (digits > 10) return true;
    if (negative) value = -value;
    // Ten digits can still be too many: 4294967308 lies above 2147483647 and gives true. The sign
    // is applied first so that -2147483648 is accepted while 2147483648 is not.
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return true;
  }
  return false;
}

// Reads typed values from one map and remembers the first failure in ok_. After a failure further
// get() calls change no member, so one bad key is logged and the members behind it keep their old
// values. The node and the text are not copied and must outlive the reader.
class KeyReader {
 public:
  KeyReader(const cv::FileNode& node, const std::string* text) : node_(node), text_(text) {}

  bool ok() const { return ok_; }
  const std::vector<std::string>& keys() const { return keys_; }

  void get(const char* key, int& member) {
    // Recorded before anything can return, so keys() lists each requested key whether or not the
    // map has it. warn_unknown_keys depends on that.
    keys_.emplace_back(key);
    if (!ok_) return;
    const cv::FileNode value = node_[key];
    if (value.isNone()) {
      member = 0;
    } else if (value.isInt()) {
      // The node already holds the wrapped value, so the range can be judged from the file's text
      // alone. With no text, when read() is called directly, this test is skipped.
      if (text_ != nullptr && integer_text_overflows(*text_, key)) {
        reject(key, "a 32-bit integer");
        return;
      }
      member = static_cast<int>(value);
    } else if (value.isReal() && std::isfinite(value.real()) &&
               std::fabs(value.real()) <= std::numeric_limits<int>::max()) {
      // Reals are accepted when finite and within the limit. The limit is symmetric, so
      // -2147483648.0 is refused although the integer -2147483648 is accepted.
      member = static_cast<int>(value);
    } else {
      reject(key, "an integer");
    }
  }

  void get(const char* key, float& member) {
    keys_.emplace_back(key);
    if (!ok_) return;
    const cv::FileNode value = node_[key];
    if (value.isNone()) {
      member = 0.0f;
    } else if (value.isInt() || (value.isReal() && std::isfinite(value.real()) &&
                                 std::fabs(value.real()) <= std::numeric_limits<float>::max())) {
      // Integers are welcome here too, so "1" works where "1.0" is meant. A float holds whole
      // numbers exactly up to 16777216; 16777217 is stored as 16777216.
      member = static_cast<float>(value.real());
    } else {
      reject(key, "a finite number");
    }
  }

  void get(const char* key, std::string& member) {
    keys_.emplace_back(key);
    if (!ok_) return;
    const cv::FileNode value = node_[key];
    if (value.isNone()) {
      member.clear();
    } else if (value.isString()) {
      // A bare number is an integer node and is refused here, so even a list with one value must
      // be quoted, as "10" or "{10}".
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
  const std::string* text_;
  std::vector<std::string> keys_;
  bool ok_ = true;
};

// Edit distance (insertions, deletions, substitutions) between a and b.
size_t edit_distance(const std::string& a, const std::string& b) {
  // One row replaces the full table: after round i, row[j] is the distance between the first i
  // characters of a and the first j of b. At the start, row[j] is j, the insertions needed from an
  // empty string.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is saved before being overwritten, because the next column needs it as its
      // diagonal. For "ab" and "b" the row goes from 0,1 to 1,1 and then to 2,1, so the distance
      // is 1.
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A key of the map that no setting reads is most likely a misspelt one whose
// setting then silently reads 0: warned with the closest known key.
void warn_unknown_keys(const cv::FileNode& node, const std::vector<std::string>& known) {
  for (auto it = node.begin(); it != node.end(); ++it) {
    const std::string name = (*it).name();
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    // Requires a non-empty known list, since front() is taken without a test. read() passes the
    // keys of all its get() calls.
    const std::string* closest = &known.front();
    size_t best = edit_distance(name, *closest);
    for (const std::string& k : known) {
      const size_t distance = edit_distance(name, k);
      // On equal distances the key requested first in read() is kept.
      if (distance < best) {
        best = distance;
        closest = &k;
      }
    }
    ORVO_LOGW("Settings::read",
              "Settings::read:key [%s] is not a known key (closest known key [%s]), it is ignored!\n",
              name.c_str(), closest->c_str());
  }
}

}  // namespace

// Does nothing on an object already marked invalid, so an earlier failure is not overwritten.
// First all raw strings and counts are fetched, then the unknown keys are reported, and
// ParseParams comes last because it works on those members.
void Settings::read(const cv::FileNode& node) {
  if (!m_bValidInput) return;

  KeyReader r(node, t_settings_text);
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
  // If this key is absent, the count becomes 0 and CheckParamsValid later rejects the settings.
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
  // Parsing is skipped after a failed key because the members then mix new and old values.
  // ParseParams would also set m_bValidInput back to true at its start.
  if (!r.ok()) {
    m_bValidInput = false;
    return;
  }
  warn_unknown_keys(node, r.keys());

  ParseParams();
  // Accepted settings for several distances: only the first is calibrated.
  if (m_bValidInput && m_boardDistanceNum > 1) {
    ORVO_LOGW("Settings::read",
              "Settings::read:Board_Distance_Num %d > 1: the stages calibrate distance 0 only, the "
              "camera check of the other distances fails (19)!\n",
              m_boardDistanceNum);
  }
}

// Returns 1 when the settings may be used and -1 otherwise. The object must come in with
// m_bValidInput set, or the map is not read and the result is -1.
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
  } catch (const std::bad_alloc&) {
    throw;  // out of memory says nothing about the file
  } catch (const std::exception& e) {
    ORVO_LOGE("GetSetting", "GetSetting:settings file is not a readable file-storage document: %s\n",
              e.what());
    settings.m_bValidInput = false;
  }
  // open() can also fail without throwing, so the state of the storage is tested separately.
  if (settings.m_bValidInput && !fs.isOpened()) {
    ORVO_LOGE("GetSetting", "Could not open the configuration file: \"");
    return -1;
  }

  if (settings.m_bValidInput) {
    try {
      // The node refers to data owned by fs, so the storage must stay open until read() has
      // finished.
      const cv::FileNode node = fs["Settings"];
      if (node.isNone()) {
        // Any file-storage document opens (a capture manifest, a misspelt
        // "Setting:" map): the station must learn that none of it was used.
        ORVO_LOGW("GetSetting",
                  "GetSetting:settings file [%s] has no \"Settings\" map, the default settings are "
                  "used!\n",
                  path.c_str());
        // Discards whatever the caller's object held before. ParseParams does not run on this
        // path, so the parsed lists are empty although the function returns 1.
        settings = Settings();
      } else if (!node.isMap()) {
        ORVO_LOGE("GetSetting", "GetSetting:node \"Settings\" is not a map!\n");
        settings.m_bValidInput = false;
      } else {
        // The file is read a second time as raw text, because the digits that
        // integer_text_overflows needs are no longer in the parsed document.
        std::ifstream file(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Its destructor resets the pointer even when read() throws. Since scope is declared after
        // text, it is destroyed first, and t_settings_text never points at a destroyed string.
        struct TextScope {
          explicit TextScope(const std::string* t) { t_settings_text = t; }
          ~TextScope() { t_settings_text = nullptr; }
        } scope(&text);
        settings.read(node);
      }
    } catch (const std::bad_alloc&) {
      throw;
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

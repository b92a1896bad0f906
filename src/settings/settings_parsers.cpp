// The String2* parsers, ParseParams and CheckParamsValid.
//
// Every list value is written as one string such as "{10,20,30}": braces are
// removed, the rest is split at commas (empty tokens dropped) and each token
// converted. A token that is not a number and a group that the tokens do not
// fill are errors (std::invalid_argument); ParseParams turns them into an
// invalid settings object with a message naming the key.

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

#include "log/orvo_log.h"
#include "orvo/settings.h"
#include "orvo/stringenc.h"

namespace {

// Splits a list value into its tokens.
std::vector<std::string> list_tokens(std::string str) {
  // The braces are stripped from this function's own copy, so the caller's raw string stays intact
  // for log messages. Commas alone separate tokens: "{1,2},{3,4}" gives 1, 2, 3, 4, while
  // "{1,2}{3,4}" gives 1, 23, 4. An empty string and "{}" both give no tokens.
  stringenc enc;
  enc.remove_char(str, '{');
  enc.remove_char(str, '}');
  return enc.split(str, ",");
}

// Both conversion failures leave as std::invalid_argument, because that is the one type parse_step
// catches. A std::out_of_range let through would skip the message naming the key and surface only
// in the general handler of GetSetting. The value 3000000000 takes the first handler.
int token_to_int(std::string& token) {
  try {
    return stringenc().str2int(token);
  } catch (const std::out_of_range&) {
    throw std::invalid_argument("token \"" + token + "\" is out of the 32-bit integer range");
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("token \"" + token + "\" is not a number");
  }
}

// A float token must be a finite number that fits a float: "nan", "inf" and
// values beyond the float range are refused.
float token_to_float(std::string& token) {
  try {
    // The range is tested on the double, before narrowing. 1e39 is finite as a double but exceeds
    // the float maximum of about 3.4e38, so it is refused here. 1e400 does not fit a double
    // either; std::stod throws for it and the out_of_range handler below answers.
    const double value = stringenc().str2float(token);
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
      throw std::invalid_argument("token \"" + token + "\" is not a finite number");
    }
    return static_cast<float>(value);
  } catch (const std::out_of_range&) {
    throw std::invalid_argument("token \"" + token + "\" is out of range");
  } catch (const std::invalid_argument& e) {
    // The throw above sits inside this same try block, so its exception arrives here as well. The
    // word "finite" in its text tells it apart from the exception of std::stod. If that message is
    // reworded, this search must change with it, or "nan" will be reported as not a number.
    if (std::string(e.what()).find("finite") != std::string::npos) throw;
    throw std::invalid_argument("token \"" + token + "\" is not a number");
  }
}

// Called before a parser clears or fills its output, so an incomplete list leaves the old contents
// in place. With groups of 5, 10 tokens pass and 7 throw, since 7 % 5 is 2. Zero tokens pass as
// zero groups. The group size must not be 0.
void require_complete_groups(const std::vector<std::string>& tokens, size_t group) {
  if (tokens.size() % group != 0) {
    throw std::invalid_argument(std::to_string(tokens.size()) +
                                " values do not fill groups of " + std::to_string(group));
  }
}

}  // namespace

// An empty string leaves out as it was, while "{}" empties it. No count is returned, so
// ParseParams cannot treat an empty list as an error here.
void Settings::String2CircleBoardInfo(std::string str, std::vector<_sCircleBoardInfo_t>& out) {
  if (str.empty()) return;
  std::vector<std::string> tokens = list_tokens(str);
  require_complete_groups(tokens, 5);
  // Tokens are converted after this point, so a bad token throws with out holding just the groups
  // before it. With ten tokens and the seventh unreadable, one entry remains.
  out.clear();
  for (size_t i = 0; i < tokens.size(); i += 5) {
    _sCircleBoardInfo_t info;
    info.iValue0 = token_to_int(tokens[i]);
    info.iValue1 = token_to_int(tokens[i + 1]);
    info.fSpacing = token_to_float(tokens[i + 2]);
    info.iValue3 = token_to_int(tokens[i + 3]);
    info.iValue4 = token_to_int(tokens[i + 4]);
    out.push_back(info);
  }
}

// Unlike the parsers that return early, this one clears out even for an empty string and then
// returns 0, which ParseParams treats as a missing value.
int Settings::String2Vector_int(std::string str, std::vector<int>& out) {
  out.clear();
  for (std::string& token : list_tokens(str)) out.push_back(token_to_int(token));
  return static_cast<int>(out.size());
}

// One entry takes 17 tokens, an integer followed by 16 floats, so 34 tokens give two entries and
// the result 2. An empty string returns 0 without touching out.
int Settings::String2CameraParams(std::string str, std::vector<tagCameraParamsInfo>& out) {
  if (str.empty()) return 0;
  std::vector<std::string> tokens = list_tokens(str);
  require_complete_groups(tokens, 17);
  out.clear();
  for (size_t i = 0; i < tokens.size(); i += 17) {
    tagCameraParamsInfo info;
    info.iValue0 = token_to_int(tokens[i]);
    // Token i is the integer, so the floats start one further on. For the second entry i is 17 and
    // the floats are tokens 18 to 33.
    for (size_t k = 0; k < 16; ++k) info.fValue[k] = token_to_float(tokens[i + 1 + k]);
    out.push_back(info);
  }
  return static_cast<int>(out.size());
}

// Holds a single point, so when several pairs are given the last one stays: "{1,2,3,4}" leaves
// (3,4). An empty string or "{}" keeps the point that out already had.
void Settings::String2Vector_Point(std::string str, cv::Point& out) {
  if (str.empty()) return;
  std::vector<std::string> tokens = list_tokens(str);
  require_complete_groups(tokens, 2);
  for (size_t i = 0; i < tokens.size(); i += 2) {
    out = cv::Point(token_to_int(tokens[i]), token_to_int(tokens[i + 1]));
  }
}

int Settings::String2Vector_float(std::string str, std::vector<float>& out) {
  if (str.empty()) return 0;
  std::vector<std::string> tokens = list_tokens(str);
  out.clear();
  for (std::string& token : tokens) out.push_back(token_to_float(token));
  return static_cast<int>(out.size());
}

// Each pair of tokens becomes one point, x first, so "{1,2,3,4}" adds (1,2) and (3,4).
// CheckParamsValid later compares the number of points, not of tokens, with m_RoiNum.
int Settings::String2Vector_Point_Vec(std::string str, std::vector<cv::Point>& out) {
  if (str.empty()) return 0;
  std::vector<std::string> tokens = list_tokens(str);
  require_complete_groups(tokens, 2);
  for (size_t i = 0; i < tokens.size(); i += 2) {
    out.emplace_back(token_to_int(tokens[i]), token_to_int(tokens[i + 1]));
  }
  return static_cast<int>(out.size());
}

// A row is six floats and the result counts rows, which CheckParamsValid compares with
// m_iDepthCheckThesholdnum: 12 rows need 72 tokens.
int Settings::String2DepthCheckTheshold(std::string str, std::vector<tagDepthCheckTheshold>& out) {
  if (str.empty()) return 0;
  std::vector<std::string> tokens = list_tokens(str);
  require_complete_groups(tokens, 6);
  out.clear();
  for (size_t i = 0; i < tokens.size(); i += 6) {
    float v[6];
    // The whole row is converted before the struct is filled, so the position in v fixes which
    // field a token reaches. Reordering the tokens in the settings file changes their meaning
    // without an error.
    for (size_t k = 0; k < 6; ++k) v[k] = token_to_float(tokens[i + k]);
    tagDepthCheckTheshold t;
    t.MultiFramePrecisionn_Treshold = v[0];
    t.PlanPrecision_Treshold = v[1];
    t.fPlaneMaxErration = v[2];
    t.DepthErratio_Treshold = v[3];
    t.fReserved[0] = v[4];
    t.fReserved[1] = v[5];
    out.push_back(t);
  }
  return static_cast<int>(out.size());
}

// Needs at least four tokens and ignores those after the fourth, so this list is not tested for
// complete groups. "{}" throws, because it holds no tokens; an empty string returns 0 before that
// test.
int Settings::String2DepthCheckParams(std::string str, tagDepthCheckParams& out) {
  if (str.empty()) return 0;
  std::vector<std::string> tokens = list_tokens(str);
  if (tokens.size() < 4) {
    throw std::invalid_argument(std::to_string(tokens.size()) + " values, 4 needed");
  }
  // Runs after the length check, so a list that is too short leaves out unchanged. Fields and
  // array elements not assigned below end up zero instead of keeping values from an earlier parse.
  std::memset(&out, 0, sizeof out);
  out.totalframenum[0] = token_to_int(tokens[0]);
  out.totalframenum[1] = token_to_int(tokens[1]);
  out.ROIRatio = token_to_float(tokens[2]);
  out.threshold = token_to_float(tokens[3]);
  // The result is the number of tokens found, not of those used: six tokens return 6. ParseParams
  // just needs it to be nonzero.
  return static_cast<int>(tokens.size());
}

namespace {

// Runs one parsing step of ParseParams. Returns false (logged, settings
// invalid) when the parser rejected the value or produced nothing.
template <typename Parse>
bool parse_step(Settings& s, const char* key, const std::string& raw, Parse&& parse,
                void (*log_empty)(const std::string&)) {
  int count;
  try {
    // Other exception types, such as std::bad_alloc, are not caught here and pass through
    // ParseParams to the caller of Settings::read.
    count = parse();
  } catch (const std::invalid_argument& e) {
    ORVO_LOGE("ParseParams", "ParseParams:%s [%s] is invalid: %s\n", key, raw.c_str(), e.what());
    s.m_bValidInput = false;
    return false;
  }
  // A null log_empty means that an empty value is acceptable for the key. For the other keys a
  // count of 0 makes the settings invalid, and since an absent key reads as "", those keys are
  // mandatory.
  if (count == 0 && log_empty != nullptr) {
    log_empty(raw);
    s.m_bValidInput = false;
    return false;
  }
  return true;
}

}  // namespace

// The steps run in order and the first failure returns, so later members keep what they held
// before. The flag is set to true first and can then be lowered by a step or by the final count
// check.
void Settings::ParseParams() {
  m_bValidInput = true;

  // Each step: key, raw string, parser call, message when it yields nothing.
  if (!parse_step(*this, "Circle_Board_Info", m_strCircleBoardInfo,
                  [&] { String2CircleBoardInfo(m_strCircleBoardInfo, m_vecCircleBoardInfo); return 1; },
                  nullptr)) return;
  // The lambda runs the parser on the member string, and the same string goes in as raw for the
  // messages. The logging lambdas capture nothing, which is what lets them convert to the plain
  // function pointer parse_step takes.
  if (!parse_step(*this, "Board_Distance", m_strBoardDistance,
                  [&] { return String2Vector_int(m_strBoardDistance, m_vecBoardDistance); },
                  [](const std::string& raw) {
                    ORVO_LOGE("ParseParams", "String2Vector_int: Check distance [%s] not set! \n", raw.c_str());
                  })) return;
  if (!parse_step(*this, "Camera_Params", m_strCameraParams,
                  [&] { return String2CameraParams(m_strCameraParams, m_vecCameraParams); },
                  [](const std::string& raw) {
                    ORVO_LOGE("ParseParams", "String2CameraParams:get no standard params [%s]\n", raw.c_str());
                  })) return;
  // Uses the same 17-token layout as Camera_Params. CheckParamsValid compares the number of these
  // entries with m_boardDistanceNum.
  if (!parse_step(*this, "Camera_Params_Threshold", m_strCameraParamsThreshold,
                  [&] { return String2CameraParams(m_strCameraParamsThreshold, m_vecCameraParamsThreshold); },
                  [](const std::string& raw) {
                    ORVO_LOGE("ParseParams", "String2CameraParams:get no threshold params [%s]\n", raw.c_str());
                  })) return;
  if (!parse_step(*this, "Photos_In_One_Distance", m_strPhotosInOneDistance,
                  [&] { return String2Vector_int(m_strPhotosInOneDistance, m_vecPhotosInOneDistance); },
                  [](const std::string& raw) {
                    ORVO_LOGE("ParseParams", "String2PhotosInOneDistance:get no distance number [%s]\n", raw.c_str());
                  })) return;
  // String2Vector_Point returns nothing, so the lambda reports 1. An empty string is therefore
  // accepted and the point keeps its earlier value, (0,0) in a newly constructed object.
  if (!parse_step(*this, "CEC_PositionCheckCenter", m_strPositionCheckCenter,
                  [&] { String2Vector_Point(m_strPositionCheckCenter, m_positionCheckCenter); return 1; },
                  nullptr)) return;
  if (!parse_step(*this, "CEC_groundTruth60M", m_strGroundTruth60M,
                  [&] { return String2Vector_float(m_strGroundTruth60M, m_groundTruth60M); },
                  [](const std::string&) { ORVO_LOGE("ParseParams", "String2GroundTruth60M Error"); })) return;
  if (!parse_step(*this, "CEC_groundTruth100M", m_strGroundTruth100M,
                  [&] { return String2Vector_float(m_strGroundTruth100M, m_groundTruth100M); },
                  [](const std::string&) { ORVO_LOGE("ParseParams", "String2GroundTruth100M Error"); })) return;
  if (!parse_step(*this, "CEC_GrayThreshold", m_strGrayThresthold,
                  [&] { return String2Vector_int(m_strGrayThresthold, m_grayThresthold); },
                  [](const std::string&) { ORVO_LOGE("ParseParams", "String2GrayThresthold Error"); })) return;
  if (!parse_step(*this, "CEC_Roi", m_strRoi,
                  [&] { return String2Vector_Point_Vec(m_strRoi, m_Roi); },
                  [](const std::string&) { ORVO_LOGE("ParseParams", "m_strRoi Error"); })) return;
  // This list and the float lists from Additional_Offset_Roi to Depth_Check_Distance need at least
  // one value. CheckParamsValid compares none of their lengths with a configured number.
  if (!parse_step(*this, "CEC_Phase_offset", m_strCECPhaseOffset,
                  [&] { return String2Vector_float(m_strCECPhaseOffset, m_vecCECPhaseOffset); },
                  [](const std::string&) { ORVO_LOGE("ParseParams", "m_strCECPhaseOffset Error"); })) return;
  if (!parse_step(*this, "Additional_Offset_Roi", m_strAdditionalOffsetRoi,
                  [&] { return String2Vector_float(m_strAdditionalOffsetRoi, m_vecAdditionalOffsetRoi); },
                  [](const std::string& raw) {
                    ORVO_LOGE("ParseParams", "String2Vector_float: get no Count number [%s]\n", raw.c_str());
                  })) return;
  if (!parse_step(*this, "Additional_Offset_threshold", m_strAdditionalOffsetThreshold,
                  [&] { return String2Vector_float(m_strAdditionalOffsetThreshold, m_vecAdditionalOffsetThreshold); },
                  [](const std::string& raw) {
                    ORVO_LOGE("ParseParams", "String2Vector_float: get no Count number [%s]\n", raw.c_str());
                  })) return;
  if (!parse_step(*this, "Freq_data", m_strFreqData,
                  [&] { return String2Vector_float(m_strFreqData, m_vecFreqData); },
                  [](const std::string& raw) {
                    ORVO_LOGE("ParseParams", "String2Vector_float:get no Count number [%s]\n", raw.c_str());
                  })) return;
  if (!parse_step(*this, "CEC_left_threshold", m_strCECLeftThreshold,
                  [&] { return String2Vector_float(m_strCECLeftThreshold, m_vecCECLeftThreshold); },
                  [](const std::string& raw) {
                    ORVO_LOGE("ParseParams", "String2Vector_float:get no Count number [%s]\n", raw.c_str());
                  })) return;
  if (!parse_step(*this, "Depth_Check_Distance", m_strDepthCheckDistance,
                  [&] { return String2Vector_float(m_strDepthCheckDistance, m_vecDepthCheckDistance); },
                  [](const std::string& raw) {
                    ORVO_LOGE("ParseParams", "String2Vector_float:get no Count number [%s]\n", raw.c_str());
                  })) return;
  if (!parse_step(*this, "Depth_Check_Threshold", m_strDepthCheckThreshold,
                  [&] { return String2DepthCheckTheshold(m_strDepthCheckThreshold, m_vecDepthCheckTheshold); },
                  [](const std::string& raw) {
                    ORVO_LOGE("ParseParams", "String2DepthCheckTheshold:get no Count number [%s]\n", raw.c_str());
                  })) return;
  if (!parse_step(*this, "Depth_Check_parameter", m_strDepthCheckParameter,
                  [&] { return String2DepthCheckParams(m_strDepthCheckParameter, m_depthCheckParams); },
                  [](const std::string& raw) {
                    ORVO_LOGE("ParseParams", "String2DepthCheckParams:get no Count number [%s]\n", raw.c_str());
                  })) return;

  // Comes last because it compares the filled vectors with the configured counts; run earlier, it
  // would see old or empty vectors.
  if (!CheckParamsValid()) {
    ORVO_LOGE("ParseParams", "CheckParamsValid:params check invalid\n");
    m_bValidInput = false;
  }
}

namespace {

// The sign is tested first because the cast would turn -1 into the largest size_t value. A
// negative count therefore matches no length.
bool count_matches(size_t length, int configured) {
  return configured >= 0 && length == static_cast<size_t>(configured);
}

}  // namespace

// Does not stop at the first mismatch, so one run logs all the wrong counts together. After
// ParseParams the lists checked here hold at least one entry, so a count that is absent from the
// file, and thus reads as 0, fails.
bool Settings::CheckParamsValid() {
  bool valid = true;
  // The threshold entries and the board distances share m_boardDistanceNum. With a value of 2 the
  // file needs 34 threshold tokens and 2 distances.
  if (!count_matches(m_vecCameraParamsThreshold.size(), m_boardDistanceNum)) {
    ORVO_LOGE("CheckParamsValid",
              "CheckParamsValid:params check invalid: threshold params num[%zd] != distance num[%d]\n",
              static_cast<ssize_t>(m_vecCameraParamsThreshold.size()), m_boardDistanceNum);
    valid = false;
  }
  if (!count_matches(m_vecBoardDistance.size(), m_boardDistanceNum)) {
    ORVO_LOGE("CheckParamsValid",
              "CheckParamsValid:params check invalid: chart distacne num[%zd] != distance num[%d]\n",
              static_cast<ssize_t>(m_vecBoardDistance.size()), m_boardDistanceNum);
    valid = false;
  }
  if (!count_matches(m_vecDepthCheckTheshold.size(), m_iDepthCheckThesholdnum)) {
    ORVO_LOGE("CheckParamsValid",
              "CheckParamsValid:m_vecDepthCheckTheshold: chart distacne num[%zd] != m_iDepthCheckThesholdnum num[%d]\n",
              static_cast<ssize_t>(m_vecDepthCheckTheshold.size()), m_iDepthCheckThesholdnum);
    valid = false;
  }
  // Both ground truth lists are held to the same m_groundTruthNum, so they must have equal
  // lengths.
  if (!count_matches(m_groundTruth100M.size(), m_groundTruthNum)) {
    ORVO_LOGE("CheckParamsValid",
              "CheckParamsValid:m_groundTruth100M: m_groundTruth100M num[%zd] != m_groundTruthNum num[%d]\n",
              static_cast<ssize_t>(m_groundTruth100M.size()), m_groundTruthNum);
    valid = false;
  }
  if (!count_matches(m_groundTruth60M.size(), m_groundTruthNum)) {
    ORVO_LOGE("CheckParamsValid",
              "CheckParamsValid:m_groundTruth60M: m_groundTruth60M num[%zd] != m_groundTruthNum num[%d]\n",
              static_cast<ssize_t>(m_groundTruth60M.size()), m_groundTruthNum);
    valid = false;
  }
  if (!count_matches(m_Roi.size(), m_RoiNum)) {
    ORVO_LOGE("CheckParamsValid", "CheckParamsValid:m_Roi: Roi num[%zd] != m_RoiNum num[%d]\n",
              static_cast<ssize_t>(m_Roi.size()), m_RoiNum);
    valid = false;
  }
  if (!count_matches(m_grayThresthold.size(), m_grayThrestholdNum)) {
    ORVO_LOGE("CheckParamsValid",
              "CheckParamsValid: m_grayThresthold:m_grayThresthold num[%zd] != m_grayThrestholdNum num[%d]\n",
              static_cast<ssize_t>(m_grayThresthold.size()), m_grayThrestholdNum);
    valid = false;
  }
  return valid;
}

// Returns the first match, so with a duplicated distance the lower index wins. For distances 10,
// 20, 30 the argument 20 gives 1. An unlisted distance or an empty list gives -1, which callers
// must check before using the result as an index.
int Settings::GetCurPhotosDistanceIndex(int distance) {
  for (size_t i = 0; i < m_vecBoardDistance.size(); ++i) {
    if (m_vecBoardDistance[i] == distance) return static_cast<int>(i);
  }
  return -1;
}

/*
 * Writes the truth of a simulated capture set as YAML, reads it back and measures stereo results
 * against it. write_truth and read_truth have to agree on key names and array lengths, while
 * write_yaml and read_yaml carry the free-form scenes tree by recursion. compare_with_truth
 * returns its verdict as JSON, so a missed limit is a result, whereas an unreadable or incomplete
 * truth file raises InputError.
 */
#include "truth.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "capture_format.h"
#include "tool_error.h"
#include "trace.h"
#include "yaml_guard.h"

using nlohmann::json;

namespace orvo_tool {

namespace {

void write_camera(std::ostream& y, const char* name, const CameraTruth& c) {
  y << name << ":\n  fx: " << yaml_number(c.fx) << "\n  fy: " << yaml_number(c.fy)
    << "\n  cx: " << yaml_number(c.cx) << "\n  cy: " << yaml_number(c.cy) << "\n  distortion: [";
  for (size_t i = 0; i < c.distortion.size(); ++i) y << (i ? ", " : " ") << yaml_number(c.distortion[i]);
  y << " ]\n";
}

// A JSON value as YAML: objects as indented maps, the rest in flow style.
void write_yaml(std::ostream& y, const json& value, int indent) {
  // Each key begins with its own line break, so the caller leaves its line open after the colon,
  // as write_truth does with "scenes:". Nested objects go two blanks deeper; other values stay on
  // the key's line.
  if (value.is_object()) {
    for (const auto& item : value.items()) {
      y << "\n" << std::string(static_cast<size_t>(indent), ' ') << item.key() << ":";
      if (item.value().is_object()) {
        write_yaml(y, item.value(), indent + 2);
      } else {
        y << " ";
        write_yaml(y, item.value(), indent + 2);
      }
    }
  } else if (value.is_array()) {
    y << "[";
    for (size_t i = 0; i < value.size(); ++i) {
      y << (i ? ", " : " ");
      write_yaml(y, value[i], indent);
    }
    y << " ]";
  } else if (value.is_string()) {
    y << yaml_string(value.get<std::string>());
  } else if (value.is_boolean()) {
    // Booleans are stored as 1 or 0, so read_yaml returns them as integers, not as true or false.
    y << (value.get<bool>() ? 1 : 0);
  } else if (value.is_number_integer() || value.is_number_unsigned()) {
    // Integers must be caught before the is_number branch, which would accept them too and send
    // them through a double.
    y << value.dump();
  } else if (value.is_number()) {
    y << yaml_number(value.get<double>());
  } else {
    // Null ends up here and is written as a string, so it does not read back as null.
    y << "\"\"";
  }
}

// Rebuilds the tree from the node types, containers first; a node of no known type, such as a
// missing key, becomes null.
json read_yaml(const cv::FileNode& node) {
  if (node.isMap()) {
    json out = json::object();
    for (const std::string& key : node.keys()) out[key] = read_yaml(node[key]);
    return out;
  }
  if (node.isSeq()) {
    json out = json::array();
    for (size_t i = 0; i < node.size(); ++i) out.push_back(read_yaml(node[static_cast<int>(i)]));
    return out;
  }
  if (node.isInt()) return static_cast<int>(node);
  if (node.isReal()) return static_cast<double>(node);
  if (node.isString()) return static_cast<std::string>(node);
  return json();
}

CameraTruth read_camera(const cv::FileNode& node) {
  CameraTruth c;
  c.fx = static_cast<double>(node["fx"]);
  c.fy = static_cast<double>(node["fy"]);
  c.cx = static_cast<double>(node["cx"]);
  c.cy = static_cast<double>(node["cy"]);
  const cv::FileNode d = node["distortion"];
  // The loop stops at the shorter of the two lengths: coefficients missing from the file stay 0
  // and surplus ones are ignored.
  for (size_t i = 0; i < c.distortion.size() && i < d.size(); ++i) {
    c.distortion[i] = static_cast<double>(d[static_cast<int>(i)]);
  }
  return c;
}

// Focal errors are percentages of the true value, so the true fx and fy must not be zero; centre
// errors are in pixels. An estimate of 202 against 200 gives 1 %. The JSON keeps the signs, while
// worst_f and worst_c receive the larger magnitude of each pair for the limits.
json camera_errors(const CameraTruth& t, const json& est, double* worst_f, double* worst_c) {
  const double efx = 100.0 * (est["fx"].get<double>() - t.fx) / t.fx;
  const double efy = 100.0 * (est["fy"].get<double>() - t.fy) / t.fy;
  const double ecx = est["cx"].get<double>() - t.cx;
  const double ecy = est["cy"].get<double>() - t.cy;
  *worst_f = std::max(std::fabs(efx), std::fabs(efy));
  *worst_c = std::max(std::fabs(ecx), std::fabs(ecy));
  return {{"fx_percent", efx}, {"fy_percent", efy}, {"cx_px", ecx}, {"cy_px", ecy}};
}

}  // namespace

void write_truth(const Truth& truth, const std::string& path) {
  std::ostringstream y;
  y << "%YAML:1.0\n---\n"
    << "# Ground truth of a simulated capture set. Camera values in pixels of the 240 x 180\n"
    << "# working image; the pose maps RGB-camera to IR-camera coordinates (x_ir = R x_rgb + T),\n"
    << "# translation in the board spacing's unit (mm).\n";
  // read_truth looks for the orvo_truth key to recognise the file, so the two must change
  // together.
  y << "orvo_truth: 1\nseed: " << truth.seed << "\n";
  write_camera(y, "rgb", truth.rgb);
  write_camera(y, "ir", truth.ir);
  y << "rotation: [";
  for (size_t i = 0; i < truth.rotation.size(); ++i) y << (i ? ", " : " ") << yaml_number(truth.rotation[i]);
  y << " ]\ntranslation: [";
  for (size_t i = 0; i < truth.translation.size(); ++i) y << (i ? ", " : " ") << yaml_number(truth.translation[i]);
  y << " ]\nscenes:";
  write_yaml(y, truth.scenes, 2);
  y << "\n";
  std::ofstream out(path, std::ios::trunc);
  out << y.str();
  if (!out) throw InputError(path + ": cannot be written");
}

Truth read_truth(const std::string& path) {
  Truth t;
  // This check runs before OpenCV opens the file, so a document it turns down never reaches the
  // parser.
  if (!orvo::is_single_margin_document(path, false)) throw InputError(path + ": not a truth file");
  try {
    cv::FileStorage fs(path, cv::FileStorage::READ);
    if (!fs.isOpened() || fs["orvo_truth"].isNone()) throw InputError(path + ": not a truth file");
    t.seed = static_cast<long long>(static_cast<double>(fs["seed"]));
    t.rgb = read_camera(fs["rgb"]);
    t.ir = read_camera(fs["ir"]);
    const cv::FileNode r = fs["rotation"], tr = fs["translation"];
    // The sizes are checked before the loops index the nodes; an absent key has size 0 and is
    // rejected here as well.
    if (r.size() != 9 || tr.size() != 3) throw InputError(path + ": rotation or translation incomplete");
    for (int i = 0; i < 9; ++i) t.rotation[i] = static_cast<double>(r[i]);
    for (int i = 0; i < 3; ++i) t.translation[i] = static_cast<double>(tr[i]);
    t.scenes = read_yaml(fs["scenes"]);
  } catch (const cv::Exception& e) {
    throw InputError(path + ": not a readable truth file: " + e.err);
  } catch (const InputError&) {
    // Errors raised inside the try already name the path. Without this handler the std::exception
    // one below would catch them and wrap the message a second time.
    throw;
  } catch (const std::exception& e) {  // the reader also throws standard errors on some text
    throw InputError(path + ": not a readable truth file: " + e.what());
  }
  return t;
}

json compare_with_truth(const Truth& truth, const json& f) {
  // Missing figures count as a failed comparison; the result then holds only "pass" and "summary",
  // so callers cannot rely on the other keys.
  if (!f.contains("rgb") || !f.contains("ir") || !f.contains("rotation") || !f.contains("translation")) {
    return {{"pass", false}, {"summary", "no stereo results to compare"}};
  }
  double rgb_f, rgb_c, ir_f, ir_c;
  json out;
  out["rgb"] = camera_errors(truth.rgb, f["rgb"], &rgb_f, &rgb_c);
  out["ir"] = camera_errors(truth.ir, f["ir"], &ir_f, &ir_c);
  cv::Matx33d est, tru;
  for (int i = 0; i < 9; ++i) {
    est.val[i] = f["rotation"][i].get<double>();
    tru.val[i] = truth.rotation[i];
  }
  cv::Vec3d delta;
  // The estimate times the transposed truth is the rotation left between them, the identity when
  // they agree; the transpose serves as the inverse only because the truth is a rotation matrix.
  // Rodrigues turns it into a vector whose length is the angle in radians: 0.005 becomes about
  // 0.286 degrees, just within the 0.3 limit.
  cv::Rodrigues(cv::Mat(est * tru.t()), delta);
  const double rotation_deg = cv::norm(delta) * 180.0 / CV_PI;
  cv::Vec3d t_est(f["translation"][0].get<double>(), f["translation"][1].get<double>(),
                  f["translation"][2].get<double>());
  const cv::Vec3d t_true(truth.translation[0], truth.translation[1], truth.translation[2]);
  // This is the length of the difference vector, not the worst axis: offsets of 0.6, 0 and 0.8 mm
  // give 1.0 mm.
  const double translation_mm = cv::norm(t_est - t_true);
  out["rotation_deg"] = rotation_deg;
  out["translation_mm"] = translation_mm;
  // Relative to the length of the true translation, and reported without being judged: 1 mm off on
  // 20 mm is 5 %.
  out["translation_percent"] = 100.0 * translation_mm / cv::norm(t_true);
  out["tolerances"] = {{"focal_percent", kTruthFocalPercent}, {"principal_px", kTruthPrincipalPx},
                       {"rotation_deg", kTruthRotationDeg}, {"translation_mm", kTruthTranslationMm}};
  // The worse camera decides and a value equal to its limit passes. With focal errors of 0.4 % for
  // rgb and 1.2 % for ir, the 1.2 exceeds 1.0 and the whole comparison fails.
  const bool pass = std::max(rgb_f, ir_f) <= kTruthFocalPercent && std::max(rgb_c, ir_c) <= kTruthPrincipalPx &&
                    rotation_deg <= kTruthRotationDeg && translation_mm <= kTruthTranslationMm;
  out["pass"] = pass;
  out["summary"] = "focal " + fixed(std::max(rgb_f, ir_f), 2) + " %, principal point " +
                   fixed(std::max(rgb_c, ir_c), 2) + " px, rotation " + fixed(rotation_deg, 3) +
                   " deg, translation " + fixed(translation_mm, 2) + " mm (worst errors; limits " +
                   fixed(kTruthFocalPercent, 1) + " %, " + fixed(kTruthPrincipalPx, 1) + " px, " +
                   fixed(kTruthRotationDeg, 1) + " deg, " + fixed(kTruthTranslationMm, 1) + " mm)";
  return out;
}

}  // namespace orvo_tool

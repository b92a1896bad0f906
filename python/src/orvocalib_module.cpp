// orvocalib._core: the C interface of the library for Python.
//
// This layer lays numpy arrays out in the caller-built input record, calls the
// entry points with the GIL released, and hands back plain Python values (codes,
// the library's log records of the call, snapshots of the result records as
// numpy arrays). The Pythonic surface (exceptions, result objects, logging) is
// in orvocalib/__init__.py. Arrays are checked here, before anything reaches
// the library: a wrong dtype raises TypeError, a wrong shape ValueError.
//
// numpy is imported on the first call that takes or returns an array, so that
// the module imports under an interpreter that has no numpy; such a call then
// raises ImportError naming the interpreter.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>

#include "board_sim.h"
#include "capture_format.h"
#include "depth_sim.h"
#include "html_report.h"
#include "histogram_sim.h"
#include "orvo/otp_layout.h"
#include "orvo/settings.h"
#include "orvo/stereo.h"
#include "orvo_calib.h"
#include "orvo_calib.hpp"
#include "orvo_host_log.h"
#include "otp_image.h"
#include "settings_file.h"
#include "simulated_module.h"
#include "stage_input.h"
#include "tool_error.h"

namespace py = pybind11;

namespace {

constexpr int kStereoPairs = ORVO_STEREO_SLOT_NUM / 2;
constexpr int kLogError = 6;

// ---- Log records -------------------------------------------------------------

// One record as the library formatted it, trailing line breaks removed.
struct Record {
  int priority;
  std::string text;
};

// The records of the calls running on this thread (the library logs on the
// caller's thread). CallLog scopes them to one call.
thread_local std::vector<Record>* t_records = nullptr;

class CallLog {
 public:
  CallLog() : previous_(t_records) { t_records = &records_; }
  ~CallLog() { t_records = previous_; }
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;
  // (priority, text) pairs, in order.
  py::list to_python() const {
    py::list out;
    for (const Record& r : records_) out.append(py::make_tuple(r.priority, r.text));
    return out;
  }

 private:
  std::vector<Record> records_;
  std::vector<Record>* previous_;
};

// True while this thread runs the Python side of a record. The library calls
// the sink under its log lock, so a log handler that called back into the
// library would wait for that lock forever; such calls are refused instead.
thread_local bool t_forwarding = false;

void refuse_reentry() {
  if (t_forwarding) {
    throw std::runtime_error("orvocalib cannot be called from a handler of its own log records "
                             "(the library is in the middle of logging)");
  }
}

// The Python callable that receives every record (priority, text); held as a
// raw reference so that nothing is released after the interpreter is gone.
std::mutex g_forward_mutex;
PyObject* g_forward = nullptr;

void library_sink(int priority, const char* /*tag*/, const char* text, void* /*user*/) {
  std::string message = text != nullptr ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  if (t_records != nullptr) t_records->push_back({priority, message});
  {
    std::lock_guard<std::mutex> lock(g_forward_mutex);
    if (g_forward == nullptr) return;
  }
  if (!Py_IsInitialized()) return;
  py::gil_scoped_acquire gil;
  PyObject* forward = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_forward_mutex);
    forward = g_forward;
    Py_XINCREF(forward);
  }
  if (forward == nullptr) return;
  t_forwarding = true;
  try {
    py::handle target(forward);
    target(priority, py::str(message));
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("orvocalib log forwarding");
  } catch (...) {
  }
  t_forwarding = false;
  Py_DECREF(forward);
}

// Installs the sink (or, with None, stops forwarding; records of a call are
// still collected). Called with the GIL held.
void set_log_forward(py::object callable) {
  PyObject* previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_forward_mutex);
    previous = g_forward;
    g_forward = callable.is_none() ? nullptr : callable.inc_ref().ptr();
  }
  Py_XDECREF(previous);
}

// ---- numpy -------------------------------------------------------------------

void require_numpy() {
  refuse_reentry();
  static bool available = false;
  if (available) return;
  try {
    py::module_::import("numpy");
  } catch (py::error_already_set& e) {
    const std::string why = e.what();
    std::string exe = "this interpreter";
    try {
      exe = py::module_::import("sys").attr("executable").cast<std::string>();
    } catch (...) {
    }
    PyErr_SetString(PyExc_ImportError,
                    ("orvocalib needs numpy for images, frames and results, and numpy cannot be "
                     "imported by " + exe + " (" + why + "); install numpy for this interpreter")
                        .c_str());
    throw py::error_already_set();
  }
  available = true;
}

std::string type_text(py::handle obj) {
  if (py::isinstance<py::array>(obj)) {
    return "an array of " + py::str(obj.attr("dtype")).cast<std::string>();
  }
  return py::str(obj.get_type().attr("__name__")).cast<std::string>();
}

std::string shape_text(const py::array& a) {
  std::string out = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) {
    out += (i ? ", " : "") + std::to_string(a.shape(i));
  }
  return out + (a.ndim() == 1 ? ",)" : ")");
}

// obj as a C-contiguous array of T with ndim dimensions (copied when it is
// not contiguous). TypeError unless obj is a numpy array of exactly T;
// ValueError on a wrong number of dimensions or an empty extent.
template <typename T>
py::array_t<T, py::array::c_style> checked_array(py::handle obj, const std::string& what, int ndim,
                                                 const char* dtype_name) {
  if (!py::isinstance<py::array>(obj) || !py::isinstance<py::array_t<T>>(obj)) {
    throw py::type_error(what + " must be a numpy array of " + dtype_name + ", not " + type_text(obj));
  }
  py::array a = py::reinterpret_borrow<py::array>(obj);
  if (a.ndim() != ndim) {
    throw py::value_error(what + " must have " + std::to_string(ndim) + " dimensions, its shape is " +
                          shape_text(a));
  }
  for (py::ssize_t i = 0; i < a.ndim(); ++i) {
    if (a.shape(i) < 1 || a.shape(i) > 65535) {
      throw py::value_error(what + " has shape " + shape_text(a) + ": every extent must be 1 to 65535");
    }
  }
  return py::array_t<T, py::array::c_style>::ensure(a);
}

template <typename T>
py::array_t<T> copy_of(const T* values, std::vector<py::ssize_t> shape) {
  py::array_t<T> out(shape);
  std::memcpy(out.mutable_data(), values, static_cast<size_t>(out.size()) * sizeof(T));
  return out;
}

py::array_t<float> floats(const float* values, py::ssize_t count) { return copy_of(values, {count}); }

// A 3 x 3 camera matrix from fx, fy, cx, cy.
py::array_t<double> camera_matrix(const float* k) {
  py::array_t<double> m({3, 3});
  auto v = m.mutable_unchecked<2>();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) v(r, c) = 0.0;
  v(0, 0) = k[0];
  v(1, 1) = k[1];
  v(0, 2) = k[2];
  v(1, 2) = k[3];
  v(2, 2) = 1.0;
  return m;
}

py::dict camera_dict(const Orvo_Calib_CameraBlock& block) {
  py::dict d;
  d["fx"] = block.fIntrinsic[0];
  d["fy"] = block.fIntrinsic[1];
  d["cx"] = block.fIntrinsic[2];
  d["cy"] = block.fIntrinsic[3];
  d["matrix"] = camera_matrix(block.fIntrinsic);
  d["distortion"] = floats(block.fDistortion, 5);
  return d;
}

py::dict extrinsic_dict(const Orvo_Calib_ExtrinsicBlock& block) {
  py::dict d;
  d["rotation"] = copy_of(block.fRotation, {3, 3});
  d["rotation_vector"] = floats(block.fRotationVector, 3);
  d["translation"] = floats(block.fTranslation, 3);
  return d;
}

py::dict crosstalk_dict(const Orvo_Calib_CrosstalkResult& x) {
  py::dict d;
  d["cg_drift_avg"] = x.cg_drift_avg;
  d["cg_calib_wave"] = floats(x.cg_calib_wave, ORVO_XTALK_WAVE_LEN);
  d["cg_peak_offset"] = floats(x.cg_peak_offset, ORVO_TOF_PIXEL_NUM);
  d["cg_amp_ratio"] = floats(x.cg_amp_ratio, ORVO_TOF_PIXEL_NUM);
  d["cg_amp_avg"] = floats(x.cg_amp_avg, ORVO_TOF_PIXEL_NUM);
  d["cg_raw_tof_avg"] = floats(x.cg_raw_tof_avg, ORVO_TOF_PIXEL_NUM);
  return d;
}

py::dict depth_dict(const Orvo_Calib_DepthCheckResult& r) {
  py::dict d;
  d["MultiFrame_Precision"] = r.MultiFrame_Precision;
  d["dualframe_Maxerratio"] = r.dualframe_Maxerratio;
  d["Plan_Precision"] = r.Plan_Precision;
  d["Plan_Max_Erration"] = r.Plan_Max_Erration;
  d["Absolute_depth"] = r.Absolute_depth;
  d["Absolute_depth_erratio"] = r.Absolute_depth_erratio;
  return d;
}

// A result record: header bytes, both cameras (with and without distortion),
// both extrinsic blocks, both depth entries and both crosstalk entries.
py::dict record_dict(const Orvo_Calib_OutputParams& r) {
  py::dict d;
  d["uVersion"] = r.uVersion;
  d["uDistance"] = r.uDistance;
  d["uPassFlag"] = r.uPassFlag;
  d["uBinIndex"] = r.uBinIndex;
  d["rgb"] = camera_dict(r.stIntrinsic[0]);
  d["ir"] = camera_dict(r.stIntrinsic[1]);
  d["rgb_no_distortion"] = camera_dict(r.stIntrinsic[2]);
  d["ir_no_distortion"] = camera_dict(r.stIntrinsic[3]);
  d["extrinsic"] = extrinsic_dict(r.stExtrinsic[0]);
  d["extrinsic_no_distortion"] = extrinsic_dict(r.stExtrinsic[1]);
  d["depth"] = py::make_tuple(depth_dict(r.tDepth_check_result[0]), depth_dict(r.tDepth_check_result[1]));
  d["crosstalk"] = py::make_tuple(crosstalk_dict(r.stCrosstalk[0]), crosstalk_dict(r.stCrosstalk[1]));
  return d;
}

py::dict summary_dict(const Orvo_Calib_ParamOutput& s) {
  py::dict d;
  d["uVersion"] = s.uVersion;
  d["intrinsics"] = floats(s.stIntrinsicParamDC, 8);
  d["extrinsics"] = floats(s.stExtrinsicParamDC, 6);
  d["crosstalk"] = py::make_tuple(crosstalk_dict(s.stCrosstalk[0]), crosstalk_dict(s.stCrosstalk[1]));
  d["depth"] = py::make_tuple(depth_dict(s.tDepth_check_result[0]), depth_dict(s.tDepth_check_result[1]));
  return d;
}

py::bytes as_bytes(const std::vector<uint8_t>& v) {
  return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
}

std::vector<uint8_t> bytes_of(const py::bytes& b) {
  const std::string s = b;
  return std::vector<uint8_t>(s.begin(), s.end());
}

// ---- Diagnostics ---------------------------------------------------------------
// The library's diagnostics records as plain values: floats as the record
// holds them (float32 arrays), units as in orvo_calib.h.

constexpr const char* kIntrinsicNames[4] = {"fx", "fy", "cx", "cy"};
constexpr const char* kDistortionNames[5] = {"k1", "k2", "p1", "p2", "k3"};

// fx .. k3 of one camera's sigma (or bias) record, by name.
py::dict camera_values(const Orvo_Calib_CameraSigma& c) {
  py::dict d;
  for (int i = 0; i < 4; ++i) d[kIntrinsicNames[i]] = c.fIntrinsic[i];
  for (int i = 0; i < 5; ++i) d[kDistortionNames[i]] = c.fDistortion[i];
  return d;
}

// Per camera and view: centres detected, reprojection RMS and maximum (px),
// board pose (rad, mm) and the detected centres (px), as arrays over the views.
py::dict views_dict(const Orvo_Calib_ViewDiagnostics* views, uint32_t count) {
  const auto n = static_cast<py::ssize_t>(std::min<uint32_t>(count, ORVO_STEREO_VIEW_NUM));
  py::array_t<uint32_t> points_num(n);
  py::array_t<float> rms(n), max(n), rvec({n, py::ssize_t{3}}), tvec({n, py::ssize_t{3}});
  py::list points;
  for (py::ssize_t v = 0; v < n; ++v) {
    const Orvo_Calib_ViewDiagnostics& view = views[v];
    points_num.mutable_at(v) = view.uiPointNum;
    rms.mutable_at(v) = view.fRms;
    max.mutable_at(v) = view.fMax;
    for (py::ssize_t i = 0; i < 3; ++i) {
      rvec.mutable_at(v, i) = view.fRotationVector[i];
      tvec.mutable_at(v, i) = view.fTranslation[i];
    }
    const auto used = static_cast<py::ssize_t>(std::min<uint32_t>(view.uiPointNum, ORVO_BOARD_POINT_MAX));
    points.append(copy_of(&view.fPoints[0][0], {used, py::ssize_t{2}}));
  }
  py::dict d;
  d["point_num"] = points_num;
  d["rms"] = rms;
  d["max"] = max;
  d["rotation_vector"] = rvec;
  d["translation"] = tvec;
  d["points"] = points;
  return d;
}

py::dict stereo_diagnostics_dict(const Orvo_Calib_StereoDiagnostics& r) {
  py::dict d;
  d["view_num"] = r.uiViewNum;
  d["point_num"] = r.uiPointNum;
  py::dict rms;
  rms["rgb"] = r.fRgbRms;
  rms["ir"] = r.fTofRms;
  rms["stereo"] = r.fStereoRms;
  d["rms"] = rms;
  d["residual_sigma"] = py::make_tuple(r.fResidualSigma[0], r.fResidualSigma[1]);
  d["degrees_of_freedom"] = r.uiDegreesOfFreedom;
  d["parameter_num"] = r.uiParameterNum;
  d["views"] = py::make_tuple(views_dict(r.stView[0], r.uiViewNum), views_dict(r.stView[1], r.uiViewNum));
  py::dict sigma, bias;
  sigma["rgb"] = camera_values(r.stSigma[0]);
  sigma["ir"] = camera_values(r.stSigma[1]);
  sigma["rotation_vector"] = floats(r.fRotationVectorSigma, 3);
  sigma["translation"] = floats(r.fTranslationSigma, 3);
  bias["rgb"] = camera_values(r.stBias[0]);
  bias["ir"] = camera_values(r.stBias[1]);
  bias["rotation_vector"] = floats(r.fRotationVectorBias, 3);
  bias["translation"] = floats(r.fTranslationBias, 3);
  d["sigma"] = sigma;
  d["bias"] = bias;
  py::dict reg;
  reg["distance_mm"] = floats(r.fRegistrationDistance, 2);
  reg["max"] = floats(r.fRegistrationSigmaMax, 2);
  reg["centre"] = floats(r.fRegistrationSigmaCentre, 2);
  reg["map"] = copy_of(&r.fRegistrationSigma[0][0][0],
                       {2, static_cast<py::ssize_t>(ORVO_REGISTRATION_HEIGHT), static_cast<py::ssize_t>(ORVO_REGISTRATION_WIDTH)});
  d["registration"] = reg;
  return d;
}

py::dict depth_diagnostics_dict(const Orvo_Calib_DepthDiagnostics& r) {
  py::dict d;
  d["plane"] = floats(r.fPlane, 3);
  d["inlier_num"] = r.uiInlierNum;
  d["outlier_num"] = r.uiOutlierNum;
  d["window_pixel_num"] = r.uiWindowPixelNum;
  d["valid_pixel_num"] = r.uiValidPixelNum;
  d["fill_rate"] = r.fFillRate;
  return d;
}

// ---- The handle --------------------------------------------------------------

// The station's zeroed input record for this handle's settings; a path that
// does not fit it raises ValueError.
std::unique_ptr<Orvo_Calib_InputParams> new_input(const std::string& settings, int distances) {
  try {
    return orvo_tool::new_input_record(settings, distances);
  } catch (const orvo_tool::InputError& e) {
    throw py::value_error(e.what());
  }
}

// A numpy array's pixels as an image of the station's capture, not copied:
// a C-contiguous 2-D array, or frame k of a 3-D one.
template <typename T>
cv::Mat pixels(const py::array_t<T, py::array::c_style>& a, py::ssize_t k = 0) {
  const int rows = static_cast<int>(a.shape(a.ndim() - 2));
  const int cols = static_cast<int>(a.shape(a.ndim() - 1));
  T* data = const_cast<T*>(a.data()) + static_cast<size_t>(k) * rows * cols;
  return cv::Mat(rows, cols, cv::DataType<T>::type, data);
}

// Lays the capture out in the input record through the station (the tool's
// rules and its one layout); a capture it refuses raises ValueError naming
// the array.
std::unique_ptr<Orvo_Calib_InputParams> laid_out(const std::string& settings, int distances,
                                                 const orvo_tool::CaptureManifest& manifest,
                                                 std::vector<cv::Mat> stereo, std::vector<cv::Mat> tof,
                                                 const orvo_tool::PixelNames& names) {
  auto input = new_input(settings, distances);
  try {
    orvo_tool::capture_from_pixels(manifest, std::move(stereo), std::move(tof), names).fill_input(*input);
  } catch (const orvo_tool::InputError& e) {
    throw py::value_error(e.what());
  }
  return input;
}

// ToF frames: an (N, H, W) array, or a sequence of N (H, W) arrays.
struct Frames {
  std::vector<py::array_t<uint16_t, py::array::c_style>> arrays;  // held while the record points at them
  std::vector<cv::Mat> mats;
};

Frames tof_frames(py::handle obj) {
  Frames f;
  if (py::isinstance<py::array>(obj) || !py::isinstance<py::sequence>(obj) || py::isinstance<py::str>(obj)) {
    f.arrays.push_back(checked_array<uint16_t>(obj, "frames", 3, "uint16"));
    for (py::ssize_t k = 0; k < f.arrays[0].shape(0); ++k) f.mats.push_back(pixels(f.arrays[0], k));
    return f;
  }
  const py::sequence list = py::reinterpret_borrow<py::sequence>(obj);
  if (py::len(list) == 0) throw py::value_error("frames holds no frame");
  for (size_t k = 0; k < py::len(list); ++k) {
    f.arrays.push_back(checked_array<uint16_t>(list[k], "frames[" + std::to_string(k) + "]", 2, "uint16"));
    f.mats.push_back(pixels(f.arrays.back()));
  }
  return f;
}

// The outcome of one entry-point call: its code and the records it logged.
py::dict outcome(int code, const CallLog& log) {
  py::dict d;
  d["code"] = code;
  d["log"] = log.to_python();
  return d;
}

std::mutex g_deferred_mutex;
std::vector<Orvo_Calib_Handle*> g_deferred;

// Destroys the handles whose destruction was deferred; GIL released.
void destroy_deferred() {
  std::vector<Orvo_Calib_Handle*> handles;
  {
    std::lock_guard<std::mutex> lock(g_deferred_mutex);
    handles.swap(g_deferred);
  }
  for (Orvo_Calib_Handle* h : handles) Orvo_Calib_Destory(h);
}

class Handle {
 public:
  // Creates the handle; on failure no handle exists and the outcome says why.
  static py::tuple create(const std::string& settings, int distances, std::optional<py::bytes> dual) {
    refuse_reentry();
    if (settings.empty()) throw py::value_error("settings must name a settings file");
    if (settings.find('\0') != std::string::npos) throw py::value_error("the settings path holds a NUL character");
    if (distances < 0 || distances > 255) {
      throw py::value_error("distances is " + std::to_string(distances) + ", expected 0 to 255");
    }
    auto input = new_input(settings, distances);
    std::vector<uint8_t> image;
    if (dual) image = bytes_of(*dual);
    Orvo_Calib_Output taken{};
    taken.uiDepthBufSize = static_cast<uint32_t>(image.size());
    taken.pDepthBuffer = image.empty() ? nullptr : image.data();
    Orvo_Calib_Handle* raw = nullptr;
    CallLog log;
    int code;
    {
      py::gil_scoped_release release;
      destroy_deferred();
      code = Orvo_Calib_Create(input.get(), dual ? &taken : nullptr, &raw);
    }
    std::shared_ptr<Handle> handle;
    if (code == ORVO_STATUS_OK && raw != nullptr) handle.reset(new Handle(raw, settings, distances));
    return py::make_tuple(outcome(code, log), handle ? py::cast(handle) : py::none());
  }

  // A handle collected while this thread forwards a record (the garbage
  // collector may run inside a log handler) cannot be destroyed there, since
  // Destory logs: it is destroyed by the next call instead.
  ~Handle() {
    if (handle_ != nullptr && t_forwarding) {
      std::lock_guard<std::mutex> lock(g_deferred_mutex);
      g_deferred.push_back(handle_);
      handle_ = nullptr;
    }
    destroy();
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool alive() const { return handle_ != nullptr; }

  void destroy() {
    if (handle_ == nullptr) return;
    refuse_reentry();
    Orvo_Calib_Handle* h = handle_;
    handle_ = nullptr;
    if (PyGILState_Check()) {
      py::gil_scoped_release release;
      Orvo_Calib_Destory(h);
      destroy_deferred();
    } else {
      Orvo_Calib_Destory(h);
      destroy_deferred();
    }
  }

  py::dict stereo(py::sequence rgb, py::sequence ir, uint32_t work_distance) {
    require_numpy();
    check_alive();
    if (py::len(rgb) != kStereoPairs || py::len(ir) != kStereoPairs) {
      throw py::value_error("the stereo stage takes " + std::to_string(kStereoPairs) +
                            " RGB and " + std::to_string(kStereoPairs) + " IR images, got " +
                            std::to_string(py::len(rgb)) + " and " + std::to_string(py::len(ir)));
    }
    std::vector<py::array_t<uint8_t, py::array::c_style>> images;
    std::vector<cv::Mat> mats;
    orvo_tool::PixelNames names;
    auto add = [&](const py::sequence& list, const char* camera, int d) {
      names.stereo.push_back(std::string(camera) + "[" + std::to_string(d) + "]");
      images.push_back(checked_array<uint8_t>(list[d], names.stereo.back(), 2, "uint8"));
      mats.push_back(pixels(images.back()));
    };
    for (int d = 0; d < kStereoPairs; ++d) {  // slot order: RGB 0, IR 0, RGB 1, ...
      add(rgb, "rgb", d);
      add(ir, "ir", d);
    }
    orvo_tool::CaptureManifest m;
    m.uiCalibMode = ORVO_CALIB_DUAL_STEREO;
    m.uiWidth = static_cast<uint32_t>(mats[0].cols);
    m.uiHeight = static_cast<uint32_t>(mats[0].rows);
    m.work_distance = work_distance;
    m.pairs.resize(kStereoPairs);
    auto input = laid_out(settings_, distances_, m, std::move(mats), {}, names);
    py::dict d = process(*input);
    d["diagnostics"] = d["code"].cast<int>() == 0 ? stereo_diagnostics() : py::object(py::none());
    return d;
  }

  py::dict crosstalk(py::handle frames_obj, uint32_t bin_size, int32_t corr_mode,
                     py::array_t<float, py::array::c_style | py::array::forcecast> drift_var, float drift_ref,
                     py::array_t<float, py::array::c_style | py::array::forcecast> check_value,
                     py::array_t<float, py::array::c_style | py::array::forcecast> check_var,
                     float check_base, float check_var_ref) {
    require_numpy();
    check_alive();
    auto frames = checked_array<uint16_t>(frames_obj, "frames", 3, "uint16");
    if (frames.shape(0) != ORVO_XTALK_FRAME_NUM || frames.shape(1) != ORVO_TOF_PIXEL_NUM ||
        frames.shape(2) != 64) {
      throw py::value_error("frames must have shape (50, 1200, 64): fifty raw histogram frames of "
                            "1200 pixels by 64 words; its shape is " + shape_text(frames));
    }
    const std::pair<const char*, py::array_t<float, py::array::c_style | py::array::forcecast>*> lists[] = {
        {"drift variables", &drift_var}, {"check values", &check_value}, {"check variables", &check_var}};
    for (const auto& [name, a] : lists) {
      if (a->ndim() != 1 || a->shape(0) != ORVO_XTALK_FRAME_NUM) {
        throw py::value_error(std::string("the ") + name + " must be 50 numbers, one per frame; got shape " +
                              shape_text(*a));
      }
    }
    // One raw histogram frame per slot, as orvo-calib simulate writes a crosstalk capture.
    orvo_tool::CaptureManifest m;
    m.uiCalibMode = ORVO_CALIB_CROSSTALK;
    m.uiWidth = static_cast<uint32_t>(frames.shape(2));
    m.uiHeight = static_cast<uint32_t>(frames.shape(1));
    m.binSize = bin_size;
    m.iCorrMode = corr_mode;
    std::memcpy(m.fDriftVar.data(), drift_var.data(), sizeof m.fDriftVar);
    m.fDriftRef = drift_ref;
    std::memcpy(m.fCheckValue.data(), check_value.data(), sizeof m.fCheckValue);
    std::memcpy(m.fCheckVar.data(), check_var.data(), sizeof m.fCheckVar);
    m.fCheckBase = check_base;
    m.fCheckVarRef = check_var_ref;
    std::vector<cv::Mat> mats;
    for (py::ssize_t i = 0; i < frames.shape(0); ++i) {
      m.slots.push_back({ORVO_IMAGE_TYPE_RAW_HISTOGRAM, 0, {{"", 0.0f}}});
      mats.push_back(pixels(frames, i));
    }
    auto input = laid_out(settings_, distances_, m, {}, std::move(mats), {});
    return process(*input);
  }

  // Depth frames (an (N, H, W) array or a sequence of (H, W) arrays), one per
  // slot as depth frames with CDMA off at frequency; or, with a layout, in the
  // slots of a capture set as the station tool passes them: (image type, CDMA
  // flag, frequencies of the slot's frames) per slot, the frames in slot
  // order. The station checks the slots and the frame sizes.
  py::dict depth_check(py::handle frames_obj, uint32_t work_distance, uint32_t bin_size, float frequency,
                       std::optional<std::vector<std::tuple<uint32_t, uint32_t, std::vector<float>>>> layout) {
    require_numpy();
    check_alive();
    const Frames frames = tof_frames(frames_obj);
    orvo_tool::CaptureManifest m;
    m.uiCalibMode = ORVO_CALIB_DEPTH_CHECK;
    m.uiWidth = static_cast<uint32_t>(frames.mats[0].cols);
    m.uiHeight = static_cast<uint32_t>(frames.mats[0].rows);
    m.work_distance = work_distance;
    m.uiTofBinSize = bin_size;
    if (!layout) {
      for (size_t i = 0; i < frames.mats.size(); ++i) {
        m.slots.push_back({ORVO_IMAGE_TYPE_DEPTH, 0, {{"", frequency}}});
      }
    } else {
      for (const auto& [type, cdma, frequencies] : *layout) {
        orvo_tool::TofSlot slot;
        slot.uImageType = type;
        slot.bCdmaOn = static_cast<uint8_t>(std::min<uint32_t>(cdma, 255));
        for (const float f : frequencies) slot.frames.push_back({"", f});
        m.slots.push_back(std::move(slot));
      }
    }
    auto input = laid_out(settings_, distances_, m, {}, frames.mats, {});
    // The library keeps the plane measurement of each distance index until
    // the next depth check measures that index again; the one this run made
    // is the one it replaced.
    const Settings& settings = *handle_->pSetting;
    const std::shared_ptr<const orvo::DepthObservations> before[2] = {settings.m_depthObservations[0],
                                                                       settings.m_depthObservations[1]};
    py::dict d = process(*input);
    d["diagnostics"] = py::none();
    for (uint32_t i = 0; i < 2; ++i) {
      const auto& now = settings.m_depthObservations[i];
      if (now != nullptr && now != before[i]) d["diagnostics"] = depth_diagnostics(i);
    }
    return d;
  }

  py::dict check() {
    require_numpy();
    check_alive();
    auto summary = std::make_unique<Orvo_Calib_ParamOutput>();
    std::memset(summary.get(), 0, sizeof *summary);
    CallLog log;
    int code;
    {
      py::gil_scoped_release release;
      code = Orvo_Calib_CheckParams(handle_, summary.get());
    }
    py::dict d = outcome(code, log);
    d["summary"] = summary_dict(*summary);
    d["records"] = records();
    return d;
  }

  // OTP generation for the stage that ran last. The images are the caller's
  // buffers as they stand afterwards (the dual image only when the call
  // wrote it; the offset image accumulates the blocks packed so far).
  py::dict generate() {
    require_numpy();
    check_alive();
    auto summary = std::make_unique<Orvo_Calib_ParamOutput>();
    std::memset(summary.get(), 0, sizeof *summary);
    if (dual_.size() != handle_->uiDualBufferSize) dual_.assign(handle_->uiDualBufferSize, 0);
    if (offset_.size() != handle_->uiCrosstalkBufferSize) offset_.assign(handle_->uiCrosstalkBufferSize, 0);
    Orvo_Calib_Output output{};
    output.uiDepthBufSize = static_cast<uint32_t>(dual_.size());
    output.pDepthBuffer = dual_.data();
    output.uiOffsetBufSize = static_cast<uint32_t>(offset_.size());
    output.pOffsetBuffer = offset_.data();
    CallLog log;
    int code;
    {
      py::gil_scoped_release release;
      code = Orvo_Calib_GenerateOTPBuffer(handle_, summary.get(), &output);
    }
    py::dict d = outcome(code, log);
    d["summary"] = summary_dict(*summary);
    d["stage"] = handle_->pSetting != nullptr ? handle_->pSetting->m_orvo_offset_calib : 0;
    d["dual"] = as_bytes(std::vector<uint8_t>(dual_.begin(), dual_.begin() + std::min<size_t>(output.uiDepthBufSize, dual_.size())));
    d["dual_written"] = output.uiDepthBufSize;
    d["offset"] = as_bytes(std::vector<uint8_t>(offset_.begin(), offset_.begin() + std::min<size_t>(output.uiOffsetBufSize, offset_.size())));
    d["offset_written"] = output.uiOffsetBufSize;
    d["records"] = records();
    return d;
  }

  py::list records() const {
    check_alive();
    py::list out;
    for (int k = 0; k < distances_; ++k) out.append(record_dict(handle_->pstOutputParams[k]));
    return out;
  }

  // The settings the depth check reads: the configured work distances (cm)
  // and the first modulation frequency.
  py::dict depth_settings() const {
    check_alive();
    py::dict d;
    const Settings& s = *handle_->pSetting;
    d["distances"] = s.m_vecDepthCheckDistance;
    d["frequency"] = s.m_vecFreqData.empty() ? py::object(py::none()) : py::cast(s.m_vecFreqData[0]);
    d["frames"] = py::make_tuple(s.m_depthCheckParams.totalframenum[0], s.m_depthCheckParams.totalframenum[1]);
    return d;
  }

  // The diagnostics of the handle's last successful stereo run
  // (Orvo_Calib_GetStereoDiagnostics), or None when the call gives -1.
  py::object stereo_diagnostics() {
    check_alive();
    auto d = std::make_unique<Orvo_Calib_StereoDiagnostics>();
    CallLog log;
    int code;
    {
      py::gil_scoped_release release;
      code = Orvo_Calib_GetStereoDiagnostics(handle_, d.get());
    }
    if (code != 0) return py::none();
    return stereo_diagnostics_dict(*d);
  }

  // The plane measurement of distance index (Orvo_Calib_GetDepthDiagnostics),
  // or None when the call gives -1.
  py::object depth_diagnostics(uint32_t index) {
    check_alive();
    Orvo_Calib_DepthDiagnostics d{};
    CallLog log;
    int code;
    {
      py::gil_scoped_release release;
      code = Orvo_Calib_GetDepthDiagnostics(handle_, index, &d);
    }
    if (code != 0) return py::none();
    return depth_diagnostics_dict(d);
  }

  // The library's handle, for a caller that reaches the C interface itself
  // (the tests read the diagnostics records through ctypes); 0 when closed.
  uintptr_t address() const { return reinterpret_cast<uintptr_t>(handle_); }
  const std::string& settings() const { return settings_; }
  int distances() const { return distances_; }

 private:
  Handle(Orvo_Calib_Handle* h, std::string settings, int distances)
      : handle_(h), settings_(std::move(settings)), distances_(distances) {}

  void check_alive() const {
    if (handle_ == nullptr) throw py::value_error("the calibrator is closed");
  }

  py::dict process(const Orvo_Calib_InputParams& input) {
    CallLog log;
    int code;
    {
      py::gil_scoped_release release;
      destroy_deferred();
      code = Orvo_Calib_Process(handle_, &input);
    }
    py::dict d = outcome(code, log);
    d["records"] = records();
    return d;
  }

  Orvo_Calib_Handle* handle_ = nullptr;
  std::string settings_;
  int distances_ = 1;
  std::vector<uint8_t> dual_;
  std::vector<uint8_t> offset_;
};

// ---- OTP images ---------------------------------------------------------------

py::tuple parse_dual(const py::bytes& data) {
  require_numpy();
  std::vector<uint8_t> image = bytes_of(data);
  auto parsed = std::make_unique<Orvo_Calib_OTPBuffer>();
  std::memset(parsed.get(), 0, sizeof *parsed);
  CallLog log;
  int code;
  {
    py::gil_scoped_release release;
    code = Orvo_Calib_ParseCameraParams(reinterpret_cast<char*>(image.data()),
                                        static_cast<int>(image.size()), parsed.get());
  }
  if (code != ORVO_STATUS_OK) return py::make_tuple(outcome(code, log), py::none());
  py::dict d;
  d["version"] = parsed->Version;
  d["distance_num"] = parsed->DistanceNum;
  d["pass_flag"] = parsed->PassFlag;
  d["image_size"] = py::make_tuple(parsed->ResvHeader[0], parsed->ResvHeader[1]);
  const Orvo_Calib_OutputParams& r = parsed->stOutputParams[0];
  d["rgb"] = camera_dict(r.stIntrinsic[0]);
  d["ir"] = camera_dict(r.stIntrinsic[1]);
  d["extrinsic"] = extrinsic_dict(r.stExtrinsic[0]);
  return py::make_tuple(outcome(code, log), d);
}

// The station tool's verification of an OTP image, chosen by its size: its
// verdict (state, the problems or what is missing, the one-line summary), its
// notes and the values it holds, as orvo-calib verify and report.json give them.
// What the station tool says of a settings file before it makes a handle
// (read_distance_num): the problem, or None when it is a settings file.
py::object settings_problem(const std::string& path) {
  try {
    orvo_tool::read_distance_num(path);
    return py::none();
  } catch (const orvo_tool::InputError& e) {
    return py::str(e.what());
  }
}

py::dict verify(const py::bytes& data) {
  refuse_reentry();
  const std::vector<uint8_t> image = bytes_of(data);
  orvo_tool::ImageReport report;
  CallLog log;
  {
    py::gil_scoped_release release;
    report = image.size() == orvo_tool::kOffsetImageBytes ? orvo_tool::inspect_offset_image(image)
                                                          : orvo_tool::inspect_dual_image(image);
  }
  py::dict d;
  d["kind"] = report.kind;
  d["state"] = report.state;
  d["problems"] = report.problems;
  d["incomplete"] = report.incomplete;
  d["summary"] = report.summary();
  d["notes"] = report.notes;
  d["details"] = report.details.dump();
  d["log"] = log.to_python();
  return d;
}

// ---- Captures -----------------------------------------------------------------

py::array_t<uint16_t> stack_frames(const std::vector<const cv::Mat*>& frames) {
  if (frames.empty()) return py::array_t<uint16_t>(std::vector<py::ssize_t>{0, 0, 0});
  const int rows = frames[0]->rows, cols = frames[0]->cols;
  py::array_t<uint16_t> out({static_cast<py::ssize_t>(frames.size()), static_cast<py::ssize_t>(rows),
                             static_cast<py::ssize_t>(cols)});
  uint16_t* dst = out.mutable_data();
  for (const cv::Mat* f : frames) {
    for (int y = 0; y < rows; ++y, dst += cols) std::memcpy(dst, f->ptr<uint16_t>(y), sizeof(uint16_t) * cols);
  }
  return out;
}

py::array_t<uint8_t> image_array(const cv::Mat& m) {
  py::array_t<uint8_t> out({static_cast<py::ssize_t>(m.rows), static_cast<py::ssize_t>(m.cols)});
  for (int y = 0; y < m.rows; ++y) {
    std::memcpy(out.mutable_data(y, 0), m.ptr<uint8_t>(y), static_cast<size_t>(m.cols));
  }
  return out;
}

py::dict capture_dict(const orvo_tool::LoadedCapture& capture) {
  const orvo_tool::CaptureManifest& m = capture.manifest();
  py::dict d;
  d["manifest"] = m.path;
  d["stage"] = orvo_tool::stage_name(m.stage());
  d["mode"] = m.uiCalibMode;
  d["width"] = m.uiWidth;
  d["height"] = m.uiHeight;
  if (m.stage() == orvo_tool::Stage::kStereo) {
    py::list rgb, ir;
    const auto& images = capture.stereo_images();
    for (size_t i = 0; i < images.size(); ++i) (i % 2 == 0 ? rgb : ir).append(image_array(images[i]));
    d["rgb"] = rgb;
    d["ir"] = ir;
    return d;
  }
  // Every frame in slot order, with its slot's type and CDMA flag and its frequency.
  std::vector<const cv::Mat*> all;
  std::vector<const cv::Mat*> raw;
  py::list types, cdma, frequency;
  size_t k = 0;
  for (const orvo_tool::TofSlot& s : m.slots) {
    for (const orvo_tool::TofFrame& f : s.frames) {
      const cv::Mat* frame = &capture.tof_frames()[k++];
      all.push_back(frame);
      if (s.uImageType == ORVO_IMAGE_TYPE_RAW_HISTOGRAM) raw.push_back(frame);
      types.append(s.uImageType);
      cdma.append(s.bCdmaOn);
      frequency.append(f.fFrequency);
    }
  }
  if (m.stage() == orvo_tool::Stage::kCrosstalk) {
    d["frames"] = stack_frames(raw);
    d["bin_ps"] = m.binSize;
    d["corr_mode"] = m.iCorrMode;
    d["drift_var"] = floats(m.fDriftVar.data(), ORVO_XTALK_FRAME_NUM);
    d["drift_ref"] = m.fDriftRef;
    d["check_value"] = floats(m.fCheckValue.data(), ORVO_XTALK_FRAME_NUM);
    d["check_var"] = floats(m.fCheckVar.data(), ORVO_XTALK_FRAME_NUM);
    d["check_base"] = m.fCheckBase;
    d["check_var_ref"] = m.fCheckVarRef;
  } else {
    d["frames"] = stack_frames(all);
    d["work_distance"] = m.work_distance;
    d["bin_ps"] = m.uiTofBinSize;
  }
  d["image_types"] = types;
  d["cdma"] = cdma;
  d["frequencies"] = frequency;
  py::list slots;  // (image type, CDMA flag, frame count) of every slot
  for (const orvo_tool::TofSlot& s : m.slots) slots.append(py::make_tuple(s.uImageType, s.bCdmaOn, s.frames.size()));
  d["slots"] = slots;
  return d;
}

py::dict read_capture(const std::string& manifest) {
  require_numpy();
  std::optional<orvo_tool::LoadedCapture> capture;
  std::string error;
  {
    py::gil_scoped_release release;
    try {
      capture = orvo_tool::load_capture(orvo_tool::read_manifest(manifest));
    } catch (const orvo_tool::InputError& e) {
      error = e.what();
    } catch (const std::exception& e) {
      error = manifest + ": " + e.what();
    }
  }
  if (!capture) throw py::value_error(error);
  return capture_dict(*capture);
}

// ---- Simulation ---------------------------------------------------------------
// The simulated module of the station tool's simulate command: the scenes come
// from the tool's own choice (simulated_module.h), rendered here into arrays
// (a test compares them with the tool's capture set pixel for pixel).

py::dict camera_truth(const orvo_sim::CameraModel& camera) {
  const orvo_sim::WorkingIntrinsics w = camera.working();
  py::dict d;
  d["fx"] = w.fx;
  d["fy"] = w.fy;
  d["cx"] = w.cx;
  d["cy"] = w.cy;
  std::vector<double> k(camera.distortion.val, camera.distortion.val + 5);
  d["distortion"] = py::array_t<double>(5, k.data());
  return d;
}

// truth_json, when not empty, is a module drawn from a spread
// (orvo_tool::apply_module_truth); the population runs pass it.
py::dict simulate(const std::string& settings_path, uint64_t seed, const std::string& truth_json) {
  require_numpy();
  // As orvo-calib simulate: a file without a "Settings" map is refused, not
  // read as the defaults.
  try {
    orvo_tool::read_distance_num(settings_path);
  } catch (const orvo_tool::InputError& e) {
    throw py::value_error(e.what());
  }
  Settings s;
  CallLog log;
  int status;
  {
    py::gil_scoped_release release;
    status = GetSetting(s, settings_path);
  }
  if (status < 0) {
    std::string why;
    for (const py::handle r : log.to_python()) {
      const auto rec = r.cast<std::pair<int, std::string>>();
      if (rec.first >= kLogError) why += "\n  " + rec.second;
    }
    throw py::value_error(settings_path + ": the settings are rejected" + why);
  }
  std::optional<orvo_tool::ModuleScenes> scenes;
  try {
    scenes = orvo_tool::simulated_module_scenes(s, settings_path, seed);
    if (!truth_json.empty()) orvo_tool::apply_module_truth(*scenes, nlohmann::json::parse(truth_json));
  } catch (const nlohmann::json::exception& e) {
    throw py::value_error(std::string("module truth: ") + e.what());
  } catch (const orvo_tool::InputError& e) {
    throw py::value_error(e.what());
  }
  py::dict out, truth, scenes_truth;

  // Stereo: the simulator's good module; the seed varies the noise.
  const orvo_tool::StereoScene& ss = scenes->stereo;
  const orvo_sim::StereoModule& module = ss.module;
  orvo_sim::StereoCapture stereo;
  {
    py::gil_scoped_release release;
    stereo = orvo_sim::simulate_stereo(module, ss.board, ss.poses, ss.seed);
  }
  py::dict st;
  py::list rgb, ir;
  for (size_t d = 0; d < stereo.rgb.size(); ++d) {
    rgb.append(image_array(stereo.rgb[d]));
    ir.append(image_array(stereo.ir[d]));
  }
  st["stage"] = "stereo";
  st["mode"] = static_cast<int>(ORVO_CALIB_DUAL_STEREO);
  st["width"] = module.rgb.native_size.width;
  st["height"] = module.rgb.native_size.height;
  st["rgb"] = rgb;
  st["ir"] = ir;
  out["stereo"] = st;
  truth["rgb"] = camera_truth(module.rgb);
  truth["ir"] = camera_truth(module.tof);
  const cv::Matx33d r = module.rotation();
  truth["rotation"] = copy_of(r.val, {3, 3});
  truth["translation"] = copy_of(module.translation.val, {3});

  // Crosstalk at both bin sizes.
  py::dict xtalk;
  for (const orvo_tool::CrosstalkScene& scene : scenes->crosstalk) {
    const orvo_sim::HistogramSimConfig& config = scene.config;
    orvo_sim::HistogramCapture capture;
    {
      py::gil_scoped_release release;
      capture = orvo_sim::simulate_histograms(config);
    }
    py::array_t<uint16_t> frames({static_cast<py::ssize_t>(capture.frames.size()),
                                  static_cast<py::ssize_t>(orvo_sim::kHistPixels),
                                  static_cast<py::ssize_t>(orvo_sim::kHistColumns)});
    const size_t frame_values = static_cast<size_t>(orvo_sim::kHistPixels) * orvo_sim::kHistColumns;
    for (size_t i = 0; i < capture.frames.size(); ++i) {
      std::memcpy(frames.mutable_data() + i * frame_values, capture.frames[i].data(), frame_values * sizeof(uint16_t));
    }
    py::dict x;
    x["stage"] = "crosstalk";
    x["mode"] = static_cast<int>(ORVO_CALIB_CROSSTALK);
    x["width"] = orvo_sim::kHistColumns;
    x["height"] = orvo_sim::kHistPixels;
    x["frames"] = frames;
    x["bin_ps"] = scene.bin_size;
    x["corr_mode"] = capture.corr_mode;
    x["drift_var"] = floats(capture.drift_var, ORVO_XTALK_FRAME_NUM);
    x["drift_ref"] = capture.drift_ref;
    x["check_value"] = floats(capture.check_value, ORVO_XTALK_FRAME_NUM);
    x["check_var"] = floats(capture.check_var, ORVO_XTALK_FRAME_NUM);
    x["check_base"] = capture.check_base;
    x["check_var_ref"] = capture.check_var_ref;
    x["image_types"] = py::list(py::cast(std::vector<int>(capture.frames.size(), ORVO_IMAGE_TYPE_RAW_HISTOGRAM)));
    x["cdma"] = py::list(py::cast(std::vector<int>(capture.frames.size(), 0)));
    x["frequencies"] = py::list(py::cast(std::vector<float>(capture.frames.size(), 0.0f)));
    py::list slots;  // one raw histogram frame per slot, as orvo-calib simulate writes them
    for (size_t i = 0; i < capture.frames.size(); ++i) slots.append(py::make_tuple(static_cast<int>(ORVO_IMAGE_TYPE_RAW_HISTOGRAM), 0, 1));
    x["slots"] = slots;
    xtalk[py::int_(scene.bin_size)] = x;
    py::dict sd;
    sd["target_distance_mm"] = config.target_distance_mm;
    sd["pixel_offset_spread_mm"] = config.pixel_offset_spread_mm;
    sd["distance_mm"] = floats(capture.distance_mm.data(), static_cast<py::ssize_t>(capture.distance_mm.size()));
    sd["seed"] = config.seed;
    scenes_truth[py::str("crosstalk_" + std::to_string(scene.bin_size))] = sd;
  }
  out["crosstalk"] = xtalk;

  // Depth at both configured distances.
  py::dict depth;
  for (const orvo_tool::DepthScene& scene : scenes->depth) {
    orvo_sim::DepthSeries series;
    {
      py::gil_scoped_release release;
      series = orvo_sim::render_depth_series(scene.setup, scene.frames);
    }
    py::array_t<uint16_t> frames({static_cast<py::ssize_t>(series.frames.size()),
                                  static_cast<py::ssize_t>(series.height),
                                  static_cast<py::ssize_t>(series.width)});
    const size_t frame_values = static_cast<size_t>(series.width) * series.height;
    for (size_t i = 0; i < series.frames.size(); ++i) {
      std::memcpy(frames.mutable_data() + i * frame_values, series.frames[i].data(), frame_values * sizeof(uint16_t));
    }
    py::dict dd;
    dd["stage"] = "depth";
    dd["mode"] = static_cast<int>(ORVO_CALIB_DEPTH_CHECK);
    dd["width"] = series.width;
    dd["height"] = series.height;
    dd["frames"] = frames;
    dd["work_distance"] = scene.work_distance;
    dd["bin_ps"] = scene.bin_size;
    dd["image_types"] = py::list(py::cast(std::vector<int>(series.frames.size(), ORVO_IMAGE_TYPE_DEPTH)));
    dd["cdma"] = py::list(py::cast(std::vector<int>(series.frames.size(), 0)));
    dd["frequencies"] = py::list(py::cast(std::vector<float>(series.frames.size(), scene.frequency)));
    py::list slots;  // one depth frame per slot, as orvo-calib simulate writes them
    for (size_t i = 0; i < series.frames.size(); ++i) slots.append(py::make_tuple(static_cast<int>(ORVO_IMAGE_TYPE_DEPTH), 0, 1));
    dd["slots"] = slots;
    depth[py::str(scene.role)] = dd;
    py::dict sd;
    sd["work_distance_cm"] = scene.work_distance;
    sd["distance_mm"] = scene.setup.distance_mm;
    sd["tilt_x_deg"] = scene.setup.tilt_x_deg;
    sd["tilt_y_deg"] = scene.setup.tilt_y_deg;
    sd["noise_sigma_mm"] = scene.setup.noise_sigma_mm;
    sd["frames"] = scene.frames;
    sd["truth_mm"] = copy_of(series.truth.data(), {static_cast<py::ssize_t>(series.height),
                                                    static_cast<py::ssize_t>(series.width)});
    scenes_truth[py::str("depth_" + scene.role)] = sd;
  }
  out["depth"] = depth;
  truth["seed"] = seed;
  truth["scenes"] = scenes_truth;
  out["truth"] = truth;
  return out;
}

py::dict status_names() {
  py::dict d;
#define ORVO_NAME(code) d[py::int_(static_cast<int>(code))] = #code
  ORVO_NAME(ORVO_STATUS_OK);
  ORVO_NAME(ORVO_STATUS_FAILED);
  ORVO_NAME(ORVO_STATUS_DEPTH_FRAME_COUNT);
  ORVO_NAME(ORVO_STATUS_DEPTH_MULTIFRAME_FAILED);
  ORVO_NAME(ORVO_STATUS_DEPTH_PLANE_FAILED);
  ORVO_NAME(ORVO_STATUS_DEPTH_ABSOLUTE_FAILED);
  ORVO_NAME(ORVO_STATUS_SETTINGS_REJECTED);
  ORVO_NAME(ORVO_STATUS_OPTICAL_CENTER_OUT);
  ORVO_NAME(ORVO_STATUS_TRANSLATION_OUT);
  ORVO_NAME(ORVO_STATUS_ROTATION_OUT);
  ORVO_NAME(ORVO_STATUS_MULTIFRAME_PRECISION_OUT);
  ORVO_NAME(ORVO_STATUS_PLANE_PRECISION_OUT);
  ORVO_NAME(ORVO_STATUS_ABSOLUTE_DEPTH_OUT);
#undef ORVO_NAME
  return d;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The calibration library's C interface for Python (use the orvocalib package).";

  py::class_<Handle, std::shared_ptr<Handle>>(m, "Handle")
      .def_static("create", &Handle::create, py::arg("settings"), py::arg("distances"), py::arg("dual_otp"))
      .def("destroy", &Handle::destroy)
      .def_property_readonly("alive", &Handle::alive)
      .def_property_readonly("settings", &Handle::settings)
      .def_property_readonly("address", &Handle::address)
      .def_property_readonly("distances", &Handle::distances)
      .def("stereo", &Handle::stereo)
      .def("crosstalk", &Handle::crosstalk)
      .def("depth_check", &Handle::depth_check)
      .def("check", &Handle::check)
      .def("generate", &Handle::generate)
      .def("records", &Handle::records)
      .def("depth_settings", &Handle::depth_settings)
      .def("stereo_diagnostics", &Handle::stereo_diagnostics)
      .def("depth_diagnostics", &Handle::depth_diagnostics);

  m.def("parse_dual", &parse_dual);
  m.def("verify", &verify);
  m.def("settings_problem", &settings_problem);
  m.def("read_capture", &read_capture);
  m.def("simulate", &simulate, py::arg("settings"), py::arg("seed"), py::arg("truth_json") = "");
  m.def("status_names", &status_names);
  m.def("set_log_forward", &set_log_forward);
  // The station's own page renderer, so that population.html is written by
  // the same templates and escaping as the tool's pages.
  m.def("population_page", [](const std::string& population_json) {
    return orvo_tool::population_page(nlohmann::json::parse(population_json));
  });
  m.attr("VERSION") = ORVO_PYTHON_VERSION;
  m.attr("DUAL_OTP_SIZE") = ORVO_DUAL_OTP_SIZE;
  m.attr("OFFSET_OTP_SIZE") = ORVO_OFFSET_OTP_SIZE;

  // Every record of the library passes through this module from now on: the
  // sink is process-wide, and the tool's own sink is not in this process.
  {
    py::gil_scoped_release release;
    Orvo_Log_SetSink(&library_sink, nullptr);
  }
}

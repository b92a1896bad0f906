// Board detection: one captured board image -> the circle centres of its grid
// in working-image pixels. RGB and IR images are prepared differently (the RGB
// image is binarised and its dark circles thinned, the IR image brightened by a
// gamma curve) and then searched for the same grid with the same blob
// detector. The centre refinement's window is the pattern size, so it only
// stays put when it lies inside a circle's uniform dark disc.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "library_rules.h"
#include "stereo/board_detector.h"
#include "log/exception_guard.h"
#include "log/orvo_log.h"
#include "orvo/stereo.h"

namespace {

using orvo::stereo::kTofGamma, orvo::stereo::kWorkHeight, orvo::stereo::kWorkWidth;

// The grid search of cv::findCirclesGrid grows with about the cube of the
// number of blob candidates: a few hundred (a textured or periodic scene) take
// seconds per image, and a capture has ten images. A board capture holds its
// 15 or 20 circles and a few stray blobs, so an image with more candidates
// than this is not searched at all.
constexpr size_t kMaxBlobCandidates = 100;

// RGB preparation: Otsu binarisation, then a 3 x 3 dilation of the white
// background back into image (the dark circles lose one pixel all round).
void prepare_rgb(cv::Mat& image) {
  cv::Mat binary;
  cv::threshold(image, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3), cv::Point(-1, -1));
  cv::morphologyEx(binary, image, cv::MORPH_DILATE, kernel, cv::Point(-1, -1), 1,
                   cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
}

// The board's blob detector as findCirclesGrid sees it: the keypoints of the
// blob detector, or none when there are more than kMaxBlobCandidates (the
// search then fails at once). The number found is kept for the log.
class BoundedBlobDetector final : public cv::Feature2D {
 public:
  BoundedBlobDetector() : inner_(cv::SimpleBlobDetector::create(orvo::stereo::board_blob_params())) {}

  using cv::Feature2D::detect;
  void detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints, cv::InputArray mask) override {
    inner_->detect(image, keypoints, mask);
    if (keypoints.size() > kMaxBlobCandidates) {
      refused_ = keypoints.size();
      keypoints.clear();
    }
  }

  size_t refused() const { return refused_; }  // 0 unless the candidates were refused

 private:
  cv::Ptr<cv::SimpleBlobDetector> inner_;
  size_t refused_ = 0;
};

}  // namespace

cv::SimpleBlobDetector::Params orvo::stereo::board_blob_params() {
  cv::SimpleBlobDetector::Params params;
  params.minThreshold = 10;
  params.maxThreshold = 220;
  params.filterByArea = true;
  params.minArea = 10;
  params.maxArea = 2000;
  params.filterByCircularity = true;
  params.minCircularity = 0.5f;
  params.filterByInertia = true;
  params.minInertiaRatio = 0.01f;
  params.filterByConvexity = true;
  params.minConvexity = 0.87f;
  return params;
}

BoardPattern BoardPatternFromSetting(int iCalibChartPattern) {
  return iCalibChartPattern == 1 ? BoardPattern::kSymmetric : BoardPattern::kAsymmetric;
}

cv::Size BoardPatternSize(BoardPattern pattern) {
  return pattern == BoardPattern::kSymmetric ? cv::Size(5, 4) : cv::Size(3, 5);
}

bool DetectBoardCircles(cv::Mat& image, CameraKind kind, BoardPattern pattern,
                        std::vector<cv::Point2f>& centers) {
  const int found = orvo::run_guarded("DetectBoardCircles", 0, [&]() -> int {
    cv::resize(image, image, cv::Size(kWorkWidth, kWorkHeight), 0, 0, cv::INTER_LINEAR);
    if (kind == CameraKind::kRgb) {
      prepare_rgb(image);
    } else {
      GammaCorrection(image, image, kTofGamma);
    }
    const cv::Ptr<BoundedBlobDetector> detector = cv::makePtr<BoundedBlobDetector>();
    const cv::Size pattern_size = BoardPatternSize(pattern);
    const int flag = pattern == BoardPattern::kSymmetric ? cv::CALIB_CB_SYMMETRIC_GRID
                                                         : cv::CALIB_CB_ASYMMETRIC_GRID;
    if (!cv::findCirclesGrid(image, pattern_size, centers, flag, detector)) {
      if (detector->refused() > 0) {
        ORVO_LOGE("StereoCalibProcessTarsel",
                  "DetectBoardCircles: %zu blobs found, more than a circle board shows (at most %zu): the "
                  "image is not searched for the grid\n",
                  detector->refused(), kMaxBlobCandidates);
      }
      ORVO_LOGE("StereoCalibProcessTarsel", "find no circle!!!");
      return 0;
    }
    // The search window's half-size is the pattern size: 11 x 9 or 7 x 11.
    cv::cornerSubPix(image, centers, pattern_size, cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.001));
    return 1;
  });
  return found != 0;
}

void GammaCorrection(const cv::Mat& src, cv::Mat& dst, float fGamma) {
  // The exponent is formed in single precision and then used in double.
  const float exponent = 1.0f / fGamma;
  cv::Mat table(1, 256, CV_8UC1);
  uchar* entry = table.ptr<uchar>(0);
  for (int i = 0; i < 256; ++i) {
    const double value = 255.0 * std::pow(static_cast<double>(i) / 255.0, static_cast<double>(exponent));
    // For gamma > 0 the value lies in [0, 255]; the clamp only keeps a
    // meaningless gamma (<= 0, NaN) from an undefined conversion.
    entry[i] = static_cast<uchar>(std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 255.0));
  }
  cv::LUT(src, table, dst);
}

/*
 * Makes sure that a file really is a settings file before the library reads it, and returns its
 * board distance count. The tests build on one another: the file exists, its text has the expected
 * form, OpenCV can parse it, and it holds a "Settings" map. Failures become an InputError that
 * starts with the path, and Session's constructor depends on that prefix when it shows another
 * name.
 */
#include "settings_file.h"

#include <filesystem>

#include <opencv2/core.hpp>

#include "capture_format.h"
#include "tool_error.h"
#include "yaml_guard.h"

namespace fs = std::filesystem;

namespace orvo_tool {

int read_distance_num(const std::string& settings_path) {
  // The error_code overload makes a failing lookup return false, so it ends in the InputError and
  // not in a filesystem exception.
  std::error_code ec;
  if (!fs::is_regular_file(settings_path, ec)) throw InputError(settings_path + ": no such settings file");
  if (!orvo::is_single_margin_document(settings_path, true)) {
    throw InputError(settings_path + ": not a settings file (one file-storage document with its root "
                                     "map at the left margin)");
  }
  try {
    cv::FileStorage storage(settings_path, cv::FileStorage::READ);
    if (!storage.isOpened()) throw InputError(settings_path + ": not a readable settings file");
    // The library reads a file without the map as all defaults: a capture
    // manifest, a truth file or a misspelt "Settings" would pass unnoticed.
    const cv::FileNode settings = storage["Settings"];
    if (!settings.isMap()) {
      std::string keys;
      const cv::FileNode root = storage.root();
      if (root.isMap()) {
        // Listing the top-level keys helps to spot a misspelt "Settings" or a file of another
        // kind.
        for (const std::string& k : root.keys()) keys += (keys.empty() ? "" : ", ") + k;
      }
      throw InputError(settings_path + ": not a settings file: it has no \"Settings\" map" +
                       (settings.isNone() ? std::string() : std::string(" (\"Settings\" is not a map)")) +
                       (keys.empty() ? std::string() : " (its top-level keys: " + keys + ")"));
    }
    const cv::FileNode node = settings["Board_Distance_Num"];
    // Only absence gives the default of 1. The range is left to the caller: Session's constructor
    // refuses values outside 0 to 255.
    if (node.isNone()) return 1;
    if (!node.isInt()) throw InputError(settings_path + ": Board_Distance_Num must be an integer");
    return static_cast<int>(node);
  } catch (const cv::Exception& e) {
    throw InputError(settings_path + ": not a readable settings file: " + file_storage_problem(e));
  } catch (const InputError&) {
    // Passed on untouched, so that the handler below cannot put the path and its own text in front
    // a second time.
    throw;
  } catch (const std::exception& e) {  // the reader also throws standard errors on some text
    throw InputError(settings_path + ": not a readable settings file: " + e.what());
  }
}

}  // namespace orvo_tool

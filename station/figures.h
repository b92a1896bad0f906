// The figures a step reports, in one table: where each sits in the step's
// "figures" object of report.json (a JSON pointer), its unit, and the column
// it fills in the station CSV (none for figures that are not one number per
// module, such as the waveform). A new figure is one new row here; the units
// of report.json and the CSV columns follow from it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture_format.h"

namespace orvo_tool {

struct FigureSpec {
  Stage stage;
  const char* pointer;  // into the step's figures; a unit applies to the whole subtree
  const char* unit;     // "px", "mm", "rad", "deg", "%", "cm", "ps", "bins"; "1" for a plain number or flag
  const char* column;   // CSV column after the step's role prefix, or nullptr
  // The CSV schema that added the column: the columns of schema 1 come first,
  // role by role, then those of each later schema, role by role, so that a
  // new column never moves an older one.
  int schema = 1;
};

const std::vector<FigureSpec>& figure_specs();

// The units of a step's figures: an object of the figures' shape holding a
// unit string per figure (or per subtree). Figures the table does not know
// get no unit; the tests hold every figure to having one.
nlohmann::json figure_units(Stage stage, const nlohmann::json& figures);

// The station roles of steps, in station order: "stereo", "crosstalk_250",
// "crosstalk_500", "depth_near", "depth_far". A step of another role (a bin
// size the library refuses) has no CSV columns.
const std::vector<std::string>& station_roles();
Stage role_stage(const std::string& role);

}  // namespace orvo_tool

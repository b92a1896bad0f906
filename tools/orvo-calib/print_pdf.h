// The report command: a page of an output folder printed to PDF.
#pragma once

#include <string>

namespace orvo_tool {

// Prints the page of out_dir (report.html, yield.html of a batch or
// population.html of a population) to pdf with headless Chromium: the one
// given, else the one ORVO_CALIB_CHROMIUM names, else chromium or
// chromium-browser on PATH. Exit status 0 printed; 2 when there is no page, no
// Chromium, or the print failed; 3 when the PDF could not be written. Nothing
// is written unless it is printed whole.
int cmd_report(const std::string& out_dir, const std::string& pdf, const std::string& chromium);

}  // namespace orvo_tool

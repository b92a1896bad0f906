// The page templates of station/templates/, compiled into the layer (the
// build generates their definition), so that a station needs no template file
// at run time.
#pragma once

#include <string>
#include <vector>

namespace orvo_tool {

struct PageTemplate {
  const char* name;  // its file name under station/templates/
  const char* text;
};

const std::vector<PageTemplate>& page_templates();

}  // namespace orvo_tool

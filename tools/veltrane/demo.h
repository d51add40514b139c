// `veltrane demo`: a built-in scene with a known camera, solved and compared with the
// truth.
#pragma once

#include <string>

namespace veltrane_cli {

// Fills text with the table of true and computed distances and the pose error.
// False (text then says why) when the solver refuses the scene.
bool runDemo(std::string& text);

}  // namespace veltrane_cli

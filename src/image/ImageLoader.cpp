#include "main/MainFrm.h"

// Placeholder until the image loader is built: no file loads.

namespace stb {

bool TMainFrm::LoadImageFile() { return false; }

}  // namespace stb

#pragma once

// The line-settings record as the Win32 DCB. Include after the project's
// other headers: <windows.h> defines the EV_ and CE_ names as macros.

#include "serial/ScTypes.h"

#include <windows.h>

namespace stb {

// A DCB built from zero: every field the record names, all others 0.
DCB ScBuildDcb(const TScLineSettings& settings);

}  // namespace stb

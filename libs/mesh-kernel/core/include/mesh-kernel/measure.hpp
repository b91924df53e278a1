#pragma once
// What Solid::volume_or_area sums over the faces.

namespace ov::kernel {

enum class Measure { Volume, Area };

}  // namespace ov::kernel

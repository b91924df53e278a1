#pragma once
// What an exact Boolean's result is for. A caller's solid gets everything a finished solid
// has; a result that is only ever the operand of a further exact Boolean (an inner node of a
// union tree) is read as triangles, box and cached answers, so the vertex normals that nothing
// reads are left out (vert_normal stays empty). Everything else is the same either way.

#include <cstdint>

namespace ov::kernel::robust {

enum class ResultUse : std::uint8_t { Finished, Operand };

}  // namespace ov::kernel::robust

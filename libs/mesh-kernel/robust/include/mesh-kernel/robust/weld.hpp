#pragma once
// The weld of non-manifold input now belongs to import (mesh-kernel/weld.hpp); this path stays
// for callers that included it here.

#include "mesh-kernel/weld.hpp"

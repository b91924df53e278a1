// Numbers of PDF page operators written the way the export script's PDF library writes them,
// so that operators prepared here and operators the script would write itself are the same text.
#pragma once

#include <string>

namespace ov::exporter {

// Appends `v` as the PDF library writes a coordinate: "0" when |v| <= 1e-7; otherwise fixed
// notation with 6 decimals for |v| <= 1 and 6 - trunc(log10 |v|) decimals (at least 0) above,
// correctly rounded, trailing zeros and then a bare point removed, and a leading "0" dropped
// before the point (0.5 is ".5", -0.5 stays "-0.5", -2e-7 is "-0"). `v` must be finite.
void append_pdf_number(std::string& out, double v);

}  // namespace ov::exporter

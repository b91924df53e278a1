# cmake -DIN=<file> -DOUT=<source> -DFUNCTION=<qualified name> -P EmbedText.cmake
# Writes a C++ source whose function FUNCTION returns the bytes of IN as a std::string_view, so
# a committed data file is compiled into a library unchanged (line ends included).
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
string(REGEX MATCH "^(.*)::([^:]+)$" unused "${FUNCTION}")
set(space ${CMAKE_MATCH_1})
set(name ${CMAKE_MATCH_2})
file(WRITE ${OUT}.tmp
"// Generated from ${IN}; do not edit.\n#include <string_view>\n\nnamespace {\nconst unsigned char kBytes[${byte_count} + 1] = {\n${bytes}0};\n}  // namespace\n\nnamespace ${space} {\nstd::string_view ${name}() {\n  return {reinterpret_cast<const char*>(kBytes), ${byte_count}};\n}\n}  // namespace ${space}\n")
file(RENAME ${OUT}.tmp ${OUT})

# cmake -DIN=<PEM bundle> -DOUT=<.cpp> -P embed_roots.cmake
# Writes the bundle as a byte array for xnet::EmbeddedRoots.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.\n#include <cstddef>\n\nnamespace lk::xnet {\n\nextern const unsigned char kEmbeddedRootsData[] = {\n${bytes}\n};\nextern const size_t kEmbeddedRootsSize = ${size};\n\n}  // namespace lk::xnet\n")
file(RENAME "${OUT}.tmp" "${OUT}")

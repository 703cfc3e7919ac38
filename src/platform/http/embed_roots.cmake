# cmake -DIN=<pem bundle> -DOUT=<cpp> -P embed_roots.cmake
# Writes the bundle as a byte array (a string literal would exceed the portable literal length).
file(READ "${IN}" pem)
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----" begins "${pem}")
list(LENGTH begins count)
if(count EQUAL 0)
  message(FATAL_ERROR "no certificates in ${IN}")
endif()
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}.tmp"
"// Generated from ${IN}: do not edit.\n"
"#include <cstddef>\n"
"namespace brenvik::http::detail {\n"
"extern const char kBuiltinRoots[];\n"
"extern const std::size_t kBuiltinRootsSize;\n"
"extern const std::size_t kBuiltinRootCount;\n"
"const char kBuiltinRoots[] = {${bytes}'\\0'};\n"
"const std::size_t kBuiltinRootsSize = ${size};\n"
"const std::size_t kBuiltinRootCount = ${count};\n"
"}  // namespace brenvik::http::detail\n")
file(RENAME "${OUT}.tmp" "${OUT}")

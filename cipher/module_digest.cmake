# Writes the SHA-256 of the freshly built nux_c.so into a source file of
# nux32, so that the program can tell its own module from another one.
#   cmake -DMODULE=path/nux_c.so -DOUT=module_digest.cpp -P module_digest.cmake
file(SHA256 "${MODULE}" digest)
string(REGEX REPLACE "(..)" "0x\\1, " bytes "${digest}")
file(WRITE "${OUT}"
"// Generated at build time from the module built with this program.
#include \"protect/cipher_dispatch.h\"

namespace {
constexpr uint8_t kModuleDigest[32] = {${bytes}};
// Registered before main runs: the dispatch compares a loaded module with it.
const bool registered = (cipher_module_expect(kModuleDigest), true);
}  // namespace
")

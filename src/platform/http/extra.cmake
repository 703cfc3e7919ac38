# The Mozilla root bundle (as Debian's ca-certificates ships it) is compiled into the library, so
# the HTTP client never reads a certificate store at run time.
set(BRENVIK_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM root bundle embedded into the HTTP client")
set(_brenvik_ca_cpp "${CMAKE_CURRENT_BINARY_DIR}/generated/builtin_roots.cpp")
add_custom_command(
  OUTPUT "${_brenvik_ca_cpp}"
  COMMAND "${CMAKE_COMMAND}" -DIN=${BRENVIK_CA_BUNDLE} -DOUT=${_brenvik_ca_cpp}
          -P "${CMAKE_CURRENT_LIST_DIR}/embed_roots.cmake"
  DEPENDS "${BRENVIK_CA_BUNDLE}" "${CMAKE_CURRENT_LIST_DIR}/embed_roots.cmake"
  COMMENT "Embedding the root certificate bundle"
  VERBATIM)
target_sources(${target} PRIVATE "${_brenvik_ca_cpp}")

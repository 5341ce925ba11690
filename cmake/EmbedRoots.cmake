# SPDX-License-Identifier: Apache-2.0
# Writes ${OUTPUT}: the Mozilla root certificates of Debian's ca-certificates as one PEM bundle in
# a C array, so the agent trusts exactly these roots whatever the machine's own store holds.
file(GLOB roots "${ROOTS_DIR}/*.crt")
list(SORT roots)
if(NOT roots)
  message(FATAL_ERROR "no root certificates in ${ROOTS_DIR} (install ca-certificates)")
endif()
set(bundle "")
foreach(root IN LISTS roots)
  file(READ "${root}" pem HEX)
  string(APPEND bundle "${pem}")
endforeach()
string(LENGTH "${bundle}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bundle}")
file(WRITE "${OUTPUT}.tmp"
  "#include <cstddef>\n"
  "extern \"C\" const char pellam_web_roots[] = {${bytes}0};\n"
  "extern \"C\" const std::size_t pellam_web_roots_size = ${size};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)

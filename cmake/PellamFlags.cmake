# SPDX-License-Identifier: Apache-2.0
# Warning flags for our own targets (pellam_warnings) and the sanitizer flags every target inherits.
add_library(pellam_warnings INTERFACE)
target_compile_options(pellam_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
if(PELLAM_WERROR)
  target_compile_options(pellam_warnings INTERFACE -Werror)
endif()

if(PELLAM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

if(PELLAM_FUZZ)
  # Coverage instrumentation for every library the fuzz targets link.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

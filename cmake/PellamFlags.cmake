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
  # Coverage instrumentation for every library the fuzz targets link. The address store and the
  # host-key arena learn their symbol tables after a few entries, so that a fuzz input reaches
  # the coded store.
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_compile_definitions(PELLAM_SMALL_TRAINING)
endif()

# The sanitizer and fuzz builds also check what speed rests on, each a second way, and abort on
# a difference (PELLAM_SELF_CHECKS in the sources).
if(PELLAM_SANITIZE OR PELLAM_FUZZ)
  add_compile_definitions(PELLAM_SELF_CHECKS)
endif()

# Hardening in every build, with the flags Debian builds its own packages with (dpkg-buildflags,
# hardening=+all): a program that reads hostile bytes from the network carries them too. The
# fortified functions need optimisation, and are left out under the sanitizers, whose own checks
# of the same calls they would hide.
add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection)
if(NOT PELLAM_SANITIZE)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
add_link_options(-Wl,-z,relro -Wl,-z,now)

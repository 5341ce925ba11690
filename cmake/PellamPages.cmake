# SPDX-License-Identifier: Apache-2.0
# The pages that the benchmarks and the fuzz seeds read. The first of these that is given wins:
#   1. PELLAM_PAGES, as a cache variable (-DPELLAM_PAGES=DIR) or in the environment;
#   2. ../shared/corpus/pages beside the source folder, where the project's saved real pages are
#      kept on its own machines (outside the repository: they are not ours to license);
#   3. pages written by tools/make_pages.py into the build folder (target pellam_pages), the
#      project's own realistic pages, the same for a given seed.
# The choice is PELLAM_PAGES_DIR (also in CMakeCache.txt, where the scripts read it). The hostile
# pages are always the generator's, in <build>/hostile (target pellam_hostile_pages).
set(PELLAM_PAGES "" CACHE PATH "Folder of HTML pages for the benchmarks and fuzz seeds (empty: the default)")

set(PELLAM_GENERATED_PAGES ${PROJECT_BINARY_DIR}/pages)
if(PELLAM_PAGES)
  set(chosen ${PELLAM_PAGES})
elseif(NOT "$ENV{PELLAM_PAGES}" STREQUAL "")
  set(chosen $ENV{PELLAM_PAGES})
elseif(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/../shared/corpus/pages)
  get_filename_component(chosen ${PROJECT_SOURCE_DIR}/../shared/corpus/pages ABSOLUTE)
else()
  set(chosen ${PELLAM_GENERATED_PAGES})
endif()
set(PELLAM_PAGES_DIR ${chosen} CACHE INTERNAL "The folder of pages the benchmarks and fuzz seeds read")
message(STATUS "Pages for the benchmarks and fuzz seeds: ${PELLAM_PAGES_DIR}")

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(MAKE_PAGES ${PROJECT_SOURCE_DIR}/tools/make_pages.py)

# The generated pages are made only when they are the chosen folder.
set(stamp ${PELLAM_GENERATED_PAGES}/.made)
add_custom_command(
  OUTPUT ${stamp}
  COMMAND Python3::Interpreter ${MAKE_PAGES} realistic ${PELLAM_GENERATED_PAGES} --count 150 --seed 1
  COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
  DEPENDS ${MAKE_PAGES}
  COMMENT "Writing the generated realistic pages")
if(PELLAM_PAGES_DIR STREQUAL PELLAM_GENERATED_PAGES)
  add_custom_target(pellam_pages ALL DEPENDS ${stamp})
else()
  add_custom_target(pellam_pages)
endif()

set(PELLAM_HOSTILE_DIR ${PROJECT_BINARY_DIR}/hostile)
add_custom_command(
  OUTPUT ${PELLAM_HOSTILE_DIR}/.made
  COMMAND Python3::Interpreter ${MAKE_PAGES} hostile ${PELLAM_HOSTILE_DIR} > ${PELLAM_HOSTILE_DIR}.txt
  COMMAND ${CMAKE_COMMAND} -E touch ${PELLAM_HOSTILE_DIR}/.made
  DEPENDS ${MAKE_PAGES}
  COMMENT "Writing the hostile pages")
add_custom_target(pellam_hostile_pages DEPENDS ${PELLAM_HOSTILE_DIR}/.made)

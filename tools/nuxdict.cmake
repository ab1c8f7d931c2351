# The engine's word dictionary: nuxdict_build turns the word list in data/ into
# the 65,536-byte dictionary that the built-in resource stores as section 1.
# nuxdict_stats measures what a dictionary does to sample files.
add_executable(nuxdict_build ${CMAKE_CURRENT_LIST_DIR}/nuxdict_build.cpp
               ${CMAKE_SOURCE_DIR}/src/engine/dictionary.cpp)
target_include_directories(nuxdict_build PRIVATE ${CMAKE_SOURCE_DIR}/src)

add_executable(nuxdict_stats ${CMAKE_CURRENT_LIST_DIR}/nuxdict_stats.cpp
               ${CMAKE_SOURCE_DIR}/src/engine/dictionary.cpp)
target_include_directories(nuxdict_stats PRIVATE ${CMAKE_SOURCE_DIR}/src)

set(NUX_WORD_LIST ${CMAKE_SOURCE_DIR}/data/words.txt)
set(NUX_BUILT_DICTIONARY ${CMAKE_BINARY_DIR}/generated/dictionary.bin)
add_custom_command(OUTPUT ${NUX_BUILT_DICTIONARY}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND nuxdict_build ${NUX_WORD_LIST} ${NUX_BUILT_DICTIONARY}
  DEPENDS nuxdict_build ${NUX_WORD_LIST}
  COMMENT "Building the word dictionary")

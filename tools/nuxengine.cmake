# nuxengine: developer tool over the compression engine (decodes framed engine
# streams). Built beside nux32 so that it finds the same nux.cfg.
add_executable(nuxengine ${CMAKE_CURRENT_LIST_DIR}/nuxengine.cpp)
target_link_libraries(nuxengine PRIVATE nuxcore)
set_target_properties(nuxengine PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(nuxengine nux32)

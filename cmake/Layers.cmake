# halden_layer(<name> LINKS <libraries...> SOURCES <files...> [GUI]): one layer's static library. Includes are
# written from the top of the tree ("config/Log.h"); a GUI layer runs moc and uic, and finds its forms in
# resources/ui.
function(halden_layer name)
  cmake_parse_arguments(LAYER "GUI" "" "LINKS;SOURCES" ${ARGN})
  add_library(${name} STATIC ${LAYER_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${LAYER_LINKS})
  if(LAYER_GUI)
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON
                          AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/resources/ui)
  endif()
  halden_set_warnings(${name})
endfunction()

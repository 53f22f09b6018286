# `format` applies .clang-format to every C++ file git tracks; `format-check` fails when one is not
# formatted (CI runs it).
find_program(CLANG_FORMAT_PROGRAM NAMES clang-format clang-format-14)
find_package(Git QUIET)
if(CLANG_FORMAT_PROGRAM AND GIT_FOUND)
  set(_list_sources "'${GIT_EXECUTABLE}' ls-files -z -- '*.cpp' '*.h'")
  add_custom_target(format
    COMMAND sh -c "${_list_sources} | xargs -0 '${CLANG_FORMAT_PROGRAM}' -i"
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} VERBATIM)
  add_custom_target(format-check
    COMMAND sh -c "${_list_sources} | xargs -0 '${CLANG_FORMAT_PROGRAM}' --dry-run --Werror"
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} VERBATIM)
endif()

# HALDEN_SANITIZE=address builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# HALDEN_SANITIZE=thread with ThreadSanitizer. Each wants a build tree of its own (scripts/test.sh
# --sanitize=...); the run-time options and suppressions are in tests/sanitizers/.
set(HALDEN_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address (with undefined) or thread")
set_property(CACHE HALDEN_SANITIZE PROPERTY STRINGS "" address thread)

if(HALDEN_SANITIZE STREQUAL "address")
  # UB stops the program at the first report, like an ASan error, so no test can pass over one.
  set(_halden_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  # The instrumentation hides from g++ 12 what initializes std::optional and std::function members (of
  # std::regex among others): it warns about every one, wrongly.
  add_compile_options(-Wno-maybe-uninitialized)
elseif(HALDEN_SANITIZE STREQUAL "thread")
  set(_halden_sanitize_flags -fsanitize=thread)
  # The HTTP library's asio headers order their handlers with std::atomic_thread_fence, which g++ warns
  # ThreadSanitizer cannot follow; the library itself is not instrumented either (tests/sanitizers/).
  add_compile_options(-Wno-tsan)
elseif(NOT HALDEN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "HALDEN_SANITIZE must be empty, address or thread, not '${HALDEN_SANITIZE}'")
endif()

if(_halden_sanitize_flags)
  if(HALDEN_BUILD_FUZZ)
    message(FATAL_ERROR "HALDEN_SANITIZE and HALDEN_BUILD_FUZZ need build trees of their own")
  endif()
  add_compile_options(${_halden_sanitize_flags} -fno-omit-frame-pointer)
  add_link_options(${_halden_sanitize_flags})
endif()

# The default run-time options, linked into every program (-u pulls them out of the archive).
if(_halden_sanitize_flags)
  add_library(halden_sanitizer_defaults STATIC ${PROJECT_SOURCE_DIR}/tests/sanitizers/SanitizerDefaults.cpp)
  target_compile_definitions(halden_sanitizer_defaults
                             PRIVATE HALDEN_SANITIZER_DIR="${PROJECT_SOURCE_DIR}/tests/sanitizers")
  set(_halden_sanitizer_hooks __asan_default_options __lsan_default_options __ubsan_default_options
                              __tsan_default_options)
  foreach(_hook IN LISTS _halden_sanitizer_hooks)
    add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:--undefined=${_hook}>")
  endforeach()
  link_libraries(halden_sanitizer_defaults)
endif()

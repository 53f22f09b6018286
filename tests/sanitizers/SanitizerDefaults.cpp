// Run-time options of the sanitizers, built into every program of a sanitizer tree so that a test, a
// program a test starts and a program started by hand all stop at the first report and print where it
// came from. The environment (ASAN_OPTIONS and the others) still overrides any of them.

#ifndef HALDEN_SANITIZER_DIR
#error "HALDEN_SANITIZER_DIR names the folder of the suppression files"
#endif

extern "C" {

// Each sanitizer looks these up by name when it starts; the runtime holds weak defaults.
const char* __asan_default_options();
const char* __lsan_default_options();
const char* __ubsan_default_options();
const char* __tsan_default_options();

const char* __asan_default_options() {
    // detect_stack_use_after_return costs memory and time in every frame; the other checks are cheap.
    return "halt_on_error=1:abort_on_error=0:detect_leaks=1:check_initialization_order=1:strict_init_order=1:"
           "detect_odr_violation=2:print_suppressions=0";
}

const char* __lsan_default_options() {
    return "suppressions=" HALDEN_SANITIZER_DIR "/lsan.supp:print_suppressions=0";
}

const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1:suppressions=" HALDEN_SANITIZER_DIR "/ubsan.supp";
}

const char* __tsan_default_options() {
    // Qt, cpprest and libstdc++ are not instrumented: the sanitizer cannot see their locks, so what their
    // own code frees, copies or allocates is left out; every access our code makes is still checked.
    return "halt_on_error=1:second_deadlock_stack=1:history_size=4:print_suppressions=0:"
           "ignore_noninstrumented_modules=1:"
           "suppressions=" HALDEN_SANITIZER_DIR "/tsan.supp";
}
}

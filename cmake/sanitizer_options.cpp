// Linked into every program of the sanitized host build (KESI_SANITIZE, cmake/host.cmake): the
// sanitizers' defaults, which the environment's ASAN_OPTIONS and UBSAN_OPTIONS still override.
// A report ends the program with status 86, which no program here uses for anything else: the
// sanitizers' own default, 1, is also kesi-board's status for a failed run, so a test expecting
// 1 from a program it starts would take the report for the failure it expected. Leaks are
// reported at exit.
extern "C" const char* __asan_default_options() { return "exitcode=86:detect_leaks=1"; }
extern "C" const char* __ubsan_default_options() { return "exitcode=86:print_stacktrace=1"; }

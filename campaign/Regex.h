#pragma once

// <regex> for the campaign's sources. GCC 12 warns, in an instrumented build (the sanitizers),
// that a std::function inside <regex>'s pattern compiler may be used uninitialized: a false
// report about the library's own code, which -Werror would turn into an error. The warning is
// off for that header only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif

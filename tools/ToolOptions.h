// Command-line handling the host programs share, on CLI11: numbers read as Numbers.h reads
// them, path values, and one exit status for every usage error.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>

#include "Numbers.h"

namespace kesi::tools {

// Exit status of a usage error and of bad input.
constexpr int kBadInput = 2;

// Option-value checks, used as transforms. wholeNumber takes a whole number from min to max
// (readWhole) and rewrites it in decimal for CLI11's conversion; number32 is one of 32 bits.
// seconds takes seconds of modelled time (readSeconds). pathValue refuses an empty path and
// an option.
CLI::Validator wholeNumber(uint64_t min, uint64_t max);
CLI::Validator number32();
CLI::Validator seconds(double max = hostio::kMaxModelledSeconds);
CLI::Validator pathValue();
// An input file's path: a regular file, opened by the one reader (inputProblem, InputFile.h).
CLI::Validator inputFile();
// An output file's path: one the writer takes (outputProblem, OutputFile.h).
CLI::Validator outputFile();
// An output directory's path: a directory, or one that can be made (outputDirectoryProblem).
CLI::Validator outputDirectory();

// Parses the command line. nullopt: go on. Otherwise the tool exits with the value: 0 after
// --help (printed on stdout), kBadInput after a usage error (the message, naming the option,
// on stderr).
std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv);

}  // namespace kesi::tools

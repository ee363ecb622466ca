// Command-line handling the image tools share, on CLI11: strict 32-bit numbers, path values,
// and one exit status for every usage error.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>

namespace kesi::tools {

// Exit status of a usage error and of bad input.
constexpr int kBadInput = 2;

// Option-value checks. number32 takes a 32-bit unsigned number, decimal without leading zeros
// (C would read those as octal) or hexadecimal after 0x or 0X, with no sign, space or suffix, and
// rewrites it in decimal for CLI11's conversion. pathValue refuses an empty path and an option.
CLI::Validator number32();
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

#include "ToolOptions.h"

#include <iostream>

#include "InputFile.h"
#include "OutputFile.h"

namespace kesi::tools {

CLI::Validator wholeNumber(uint64_t min, uint64_t max) {
    return CLI::Validator(
        [min, max](std::string& s) {
            uint64_t v = 0;
            std::string problem = hostio::readWhole(s, min, max, v);
            if (problem.empty()) s = std::to_string(v);
            return problem;
        },
        "");
}

CLI::Validator number32() { return wholeNumber(0, UINT32_MAX); }

CLI::Validator seconds(double max) {
    return CLI::Validator(
        [max](std::string& s) {
            double v = 0;
            return hostio::readSeconds(s, max, v);
        },
        "");
}

CLI::Validator pathValue() {
    return CLI::Validator(
        [](std::string& s) -> std::string {
            if (s.empty()) return "an empty path: expected a file name";
            // CLI11 hands a required value the next argument whatever it is: `-o --body x`.
            if (s[0] == '-') return "'" + s + "' is an option, not a path (write ./" + s + " for a file of that name)";
            return {};
        },
        "");
}

CLI::Validator inputFile() {
    return CLI::Validator([](std::string& s) { return hostio::inputProblem(s); }, "");
}

CLI::Validator outputFile() {
    return CLI::Validator([](std::string& s) { return hostio::outputProblem(s); }, "");
}

CLI::Validator outputDirectory() {
    return CLI::Validator([](std::string& s) { return hostio::outputDirectoryProblem(s); }, "");
}

std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::Success& e) {
        // Success derives from ParseError, so it must be caught first or --help would end with
        // kBadInput.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << app.get_name() << ": " << e.what() << "\n"
                  << "Run '" << app.get_name() << " --help' for the options.\n";
        return kBadInput;
    }
}

}  // namespace kesi::tools

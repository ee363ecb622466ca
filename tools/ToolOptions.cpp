#include "ToolOptions.h"

#include <charconv>
#include <cstdint>
#include <iostream>
#include <string_view>

#include "InputFile.h"
#include "OutputFile.h"

namespace kesi::tools {

namespace {

enum class NumberError { None, Form, Range };

NumberError toNumber(std::string_view s, uint32_t& value) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() > 1 && s[0] == '0') {
        return NumberError::Form;
    }
    // from_chars takes no sign, space or prefix for an unsigned type.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (s.empty() || end != s.data() + s.size()) return NumberError::Form;
    if (ec == std::errc::result_out_of_range) return NumberError::Range;
    return ec == std::errc() ? NumberError::None : NumberError::Form;
}

}  // namespace

CLI::Validator number32() {
    return CLI::Validator(
        [](std::string& s) -> std::string {
            uint32_t v = 0;
            switch (toNumber(s, v)) {
                case NumberError::None: s = std::to_string(v); return {};
                case NumberError::Range: return "'" + s + "' is out of range: expected 0 to 4294967295 (0xFFFFFFFF)";
                case NumberError::Form: break;
            }
            return "'" + s + "' is not a number: expected decimal without leading zeros or 0x hexadecimal, " +
                   "0 to 4294967295";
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
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << app.get_name() << ": " << e.what() << "\n"
                  << "Run '" << app.get_name() << " --help' for the options.\n";
        return kBadInput;
    }
}

}  // namespace kesi::tools

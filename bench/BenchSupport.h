// Pieces the benchmarks share: the spread of repeated wall-clock figures and a `kesi-board
// run` of an image in a child process.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Cleanup.h"
#include "FwTest.h"
#include "Numbers.h"
#include "OutputFile.h"

namespace kesi::bench {

// A benchmark's --json FILE: checked before any figure is taken, composed in memory through
// file(), then written as every output file is (OutputFile.h). Messages name the program.
class JsonFigures {
public:
    JsonFigures(const char* program, std::string path) : program_(program), path_(std::move(path)) {
        hostio::installCleanup();
    }
    ~JsonFigures() {
        if (file_) std::fclose(file_);
        std::free(text_);
    }
    JsonFigures(const JsonFigures&) = delete;
    JsonFigures& operator=(const JsonFigures&) = delete;

    // False after the refusal's message: the path cannot take an output file.
    bool usable() const {
        const std::string problem = hostio::outputProblem(path_);
        if (!problem.empty()) std::fprintf(stderr, "%s: --json: %s\n", program_, problem.c_str());
        return problem.empty();
    }
    // Null after a message.
    FILE* file() {
        if (!file_ && !(file_ = open_memstream(&text_, &length_)))
            std::fprintf(stderr, "%s: --json: no memory to compose the figures\n", program_);
        return file_;
    }
    // False after a message.
    bool write() {
        try {
            if (!file_ || std::fclose(std::exchange(file_, nullptr)) != 0)
                throw hostio::FileError("no memory to compose the figures");
            hostio::writeText(path_, {text_, length_});
            return true;
        } catch (const hostio::FileError& e) {
            std::fprintf(stderr, "%s: --json: %s\n", program_, e.what());
            return false;
        }
    }

private:
    const char* program_;
    std::string path_;
    char* text_ = nullptr;
    size_t length_ = 0;
    FILE* file_ = nullptr;
};

// The value of a benchmark's number option, read as every program reads a whole number
// (Numbers.h), from min to max; false after the message, which names the program and option.
template <typename Number>
bool numberOption(const char* program, const char* option, const char* text, uint64_t min, uint64_t max,
                  Number& value) {
    uint64_t v = 0;
    const std::string problem = hostio::readWhole(text, min, max, v);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", program, option, problem.c_str());
        return false;
    }
    value = static_cast<Number>(v);
    return true;
}

// Minimum and median of figures taken several times on a shared machine.
struct Spread {
    double min = 0, median = 0;
};

inline Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

// `kesi-board run ELF --json` as a child (its output discarded): wall seconds and peak
// resident memory in MB. A run that fails ends the benchmark.
inline std::pair<double, double> kesiBoardRun(const std::string& elf) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(kesi::test::boardExe().c_str(), "kesi-board", "run", elf.c_str(), "--json", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "kesi-board run failed (status %d)\n", status);
        std::exit(1);
    }
    return {wall, usage.ru_maxrss / 1024.0};
}

}  // namespace kesi::bench

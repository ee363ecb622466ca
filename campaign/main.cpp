// kesi-campaign: the seeded fault campaign. Each seed draws a scenario of flash faults, power
// cuts and damaged images, runs the real programmer image on an in-process board and judges
// the run: a partition reported programmed must hold its image byte for byte, and every
// failure reported must be one the scenario's faults explain. A recovery check cuts a run of
// the small set at points spread over its length and programs each cut flash again.
//   kesi-campaign [--seeds N] [--first-seed S] [--cut-points K] [--jobs J] [--json FILE]
//   kesi-campaign --seed S [--console]        replays one seed and shows it in full
//   kesi-campaign --cut-op N                  replays one recovery check
// Numbers are read as every host program reads them (hostio/Numbers.h), within the bounds below.
// Exit status: 0 without findings, 1 with findings or a --json that cannot be written, 2 for a
// usage error or missing firmware, 3 for an internal error.
#include <sys/prctl.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <thread>

#include "Campaign.h"
#include "Cleanup.h"
#include "OutputFile.h"
#include "ToolOptions.h"

using namespace kesi::campaign;

namespace {

// The summary keeps every run's outcome, its console included (a few KB), until the end.
constexpr uint64_t kMaxSeeds = 100'000;
constexpr uint64_t kMaxJobs = 1024;
constexpr uint64_t kMaxCutPoints = 10'000;

struct Options {
    uint64_t seeds = 500, firstSeed = 0;
    std::optional<uint64_t> seed, cutOp;
    unsigned cutPoints = 50;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    std::string fwDir = KESI_FW_DIR;
    std::string json, workDir;
    bool console = false;
    bool threads = false;  // runs on threads of this process instead of worker processes
    bool worker = false;   // print one run's outcome as JSON (the campaign's worker processes)
};

std::string selfPath() {
    std::error_code ec;
    std::string self = std::filesystem::canonical("/proc/self/exe", ec).string();
    return ec ? "kesi-campaign" : self;
}

std::string replayPrefix(const Options& o) {
    return kesi::hostio::shellWord(selfPath()) + " --fw-dir " +
           kesi::hostio::shellWord(std::filesystem::absolute(o.fwDir).string());
}

int replaySeed(const Options& o, const Firmwares& fw) {
    const Scenario sc = drawScenario(*o.seed, fw.layout);
    if (o.worker) {
        std::cout << outcomeJson(runScenario(sc, fw)).dump() << "\n";
        return 0;
    }
    std::cout << "seed " << sc.seed << ": " << sc.describe() << "\n";
    if (auto c = sc.boardCommand(KESI_BOARD_EXE, fw.of(sc.set).elf))
        std::cout << "the same run on kesi-board: " << *c << "\n";
    RunOptions ro;
    ro.liveConsole = o.console;
    const RunOutcome r = runScenario(sc, fw, ro);
    std::cout << "\nrun ended: " << r.end << " " << r.endDetail << "\n"
              << "    " << r.writes << " erases and programs, " << r.operations << " chip operations, "
              << r.modelledSeconds << " s modelled, " << r.wallSeconds << " s wall\n";
    for (const PartitionOutcome& p : r.partitions)
        std::cout << "    partition " << p.id << ": result " << (p.result ? std::to_string(*p.result) : "none")
                  << (p.verified ? ", verifies" : ", does not verify: " + p.problem) << "\n";
    for (const Finding& f : r.findings) std::cout << findingKindName(f.kind) << ": " << f.what << "\n";
    std::cout << (r.findings.empty() ? "judged sound" : "FAILED") << "\n";
    return r.findings.empty() ? 0 : 1;
}

// The directory the cut dumps go to while they are used: a private one, made inside --work-dir
// (which is made when missing) or the system's temporary directory, and removed with what it
// holds when the campaign ends, on a signal too. The directory the user names is left as it was
// but for what the campaign makes in it; a worker given the campaign's private directory makes
// its own inside it.
class WorkDir {
public:
    // A worker makes nothing but its own directory: the campaign's, gone, means it ended.
    WorkDir(const std::string& base, bool worker) : dir_(parentOf(base, worker), "kesi-campaign") {}
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    static std::filesystem::path parentOf(const std::string& base, bool worker) {
        std::error_code ec;
        const std::filesystem::path parent =
            base.empty() ? std::filesystem::temp_directory_path(ec) : std::filesystem::path(base);
        if (!ec && !worker) std::filesystem::create_directories(parent, ec);
        if (ec) throw kesi::hostio::FileError(parent.string() + ": cannot make the directory: " + ec.message());
        return parent;
    }
    kesi::hostio::PrivateDirectory dir_;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Runs the programmer image under seeded flash faults and power cuts and judges every run.",
                 "kesi-campaign");
    Options o;
    using kesi::tools::wholeNumber;
    app.add_option("--seeds", o.seeds, "number of seeds to run, 1 to " + std::to_string(kMaxSeeds) + " (default 500)")
        ->type_name("N")
        ->transform(wholeNumber(1, kMaxSeeds));
    app.add_option("--first-seed", o.firstSeed, "the first seed (default 0); the last, S + N - 1, at most 2^64-1")
        ->type_name("S")
        ->transform(wholeNumber(0, UINT64_MAX));
    CLI::Option* seed =
        app.add_option("--seed", o.seed, "replay one seed (0 to 2^64-1) and show its scenario, run and judgement")
            ->type_name("S")
            ->transform(wholeNumber(0, UINT64_MAX));
    app.add_option("--cut-points", o.cutPoints,
                   "power cuts of the recovery check, during chip operations spread over a run of the small set, 0 "
                   "(none) to " +
                       std::to_string(kMaxCutPoints) + " (default 50)")
        ->type_name("K")
        ->transform(wholeNumber(0, kMaxCutPoints));
    CLI::Option* cutOp =
        app.add_option("--cut-op", o.cutOp, "replay the recovery check of one cut, during chip operation N (from 1)")
            ->type_name("N")
            ->transform(wholeNumber(1, UINT64_MAX));
    app.add_option("--jobs", o.jobs,
                   "runs at a time, 1 to " + std::to_string(kMaxJobs) + " (default: the machine's cores)")
        ->type_name("J")
        ->transform(wholeNumber(1, kMaxJobs));
    app.add_option("--fw-dir", o.fwDir, "where fwprog.elf and fwprog-small.elf are (default: the build's)")
        ->type_name("DIR");
    app.add_option("--json", o.json, "also write the summary and every run as JSON")
        ->type_name("FILE")
        ->check(kesi::tools::outputFile());
    app.add_option("--work-dir", o.workDir,
                   "where the cut flash dumps go while they are used, in a directory of the campaign's own made "
                   "there and removed at the end (default: the system's temporary directory)")
        ->type_name("DIR")
        ->check(kesi::tools::outputDirectory());
    app.add_flag("--console", o.console, "with --seed: show the firmware's console as it is composed");
    app.add_flag("--threads", o.threads,
                 "run on threads of this process instead of one worker process per run (faster to start, but a crash "
                 "ends the whole campaign)");
    app.add_flag("--worker", o.worker, "with --seed or --cut-op: print the outcome as JSON (for the campaign itself)");
    // A replay runs one seed or one cut: the campaign's own options would be ignored.
    app.get_option("--console")->needs(seed);
    seed->excludes(cutOp);
    for (const char* campaignOnly : {"--seeds", "--first-seed", "--cut-points", "--json", "--jobs", "--threads"}) {
        seed->excludes(app.get_option(campaignOnly));
        cutOp->excludes(app.get_option(campaignOnly));
    }
    app.footer(
        "Numbers: whole numbers, decimal without leading zeros or 0x hexadecimal.\n"
        "Exit status: 0 without findings; 1 with findings or a --json that cannot be written after the summary; 2 for "
        "a usage error, missing firmware or an output that cannot be written, found before the first run; 3 for an "
        "internal error.");
    kesi::hostio::installCleanup();
    if (auto status = kesi::tools::parseCommandLine(app, argc, argv)) return *status;
    auto usageError = [](const std::string& what) {
        std::cerr << "kesi-campaign: " << what << "\nRun 'kesi-campaign --help' for the options.\n";
        return kesi::tools::kBadInput;
    };
    if (o.worker && !o.seed && !o.cutOp) return usageError("--worker needs --seed S or --cut-op N");
    // A worker ends with the campaign that started it, removing what it made, even when the
    // campaign ends without waiting for it (SIGKILL, or a signal while it starts workers).
    if (o.worker) {
        const pid_t campaign = ::getppid();
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != campaign) return 3;
    }
    if (o.seeds - 1 > UINT64_MAX - o.firstSeed)
        return usageError("--first-seed " + std::to_string(o.firstSeed) + " with --seeds " + std::to_string(o.seeds) +
                          ": the last seed, S + N - 1, would pass 18446744073709551615");
    try {
        Firmwares fw;
        try {
            fw = Firmwares::load(o.fwDir);
        } catch (const std::exception& e) {
            std::cerr << "kesi-campaign: " << e.what() << "\n";
            return 2;
        }
        if (o.seed) return replaySeed(o, fw);
        // Made before the first run: a --work-dir that cannot take it is refused before any work.
        std::optional<WorkDir> work;
        if (o.cutOp || o.cutPoints > 0) {
            try {
                work.emplace(o.workDir, o.worker);
            } catch (const kesi::hostio::FileError& e) {
                std::cerr << "kesi-campaign: " << (o.workDir.empty() ? "" : "--work-dir: ") << e.what() << "\n";
                return 2;
            }
        }
        if (o.cutOp) {
            const Recovery r = checkRecovery(fw, 0, {*o.cutOp}, Workers{}, work->path());
            work.reset();
            if (o.worker) {
                nlohmann::ordered_json j;
                j["error"] = r.error;
                j["cuts"] = nlohmann::ordered_json::array();
                for (const CutCheck& c : r.cuts) j["cuts"].push_back(cutJson(c));
                std::cout << j.dump() << "\n";
                return 0;
            }
            if (!r.error.empty()) std::cout << r.error << "\n";
            for (const CutCheck& c : r.cuts)
                std::cout << "cut during chip operation " << c.cutDuringOperation << " of " << r.operations << " ("
                          << c.phase << "; " << c.cut
                          << "): " << (c.passed ? "programmed again, verified, equal to the uncut run" : c.problem)
                          << "\n";
            return r.error.empty() && r.passed() == static_cast<int>(r.cuts.size()) ? 0 : 1;
        }
        Workers workers{o.jobs, {}};
        if (!o.threads) {
            workers.prefix = {selfPath(), "--fw-dir", o.fwDir, "--worker"};
            if (work) workers.prefix.insert(workers.prefix.end(), {"--work-dir", work->path().string()});
        }
        // On stderr, so that the summary on stdout stays as it is.
        Progress progress(std::cerr, isatty(STDERR_FILENO));
        Summary s = runCampaign(fw, o.firstSeed, o.seeds, workers, &progress);
        s.replayPrefix = replayPrefix(o);
        if (o.cutPoints > 0) {
            const auto start = std::chrono::steady_clock::now();
            s.recoveryRun = true;
            s.recovery = checkRecovery(fw, o.cutPoints, {}, workers, work->path(), &progress);
            work.reset();
            s.recoverySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        printSummary(std::cout, s);
        if (!o.json.empty()) {
            // The summary is printed: a JSON that cannot be written fails the campaign, not its report.
            std::cout.flush();  // before a JSON that goes to stdout as well
            try {
                kesi::hostio::writeText(o.json, summaryJson(s).dump(1) + "\n");
            } catch (const kesi::hostio::FileError& e) {
                std::cerr << "kesi-campaign: --json: " << e.what() << "\n";
                return 1;
            }
        }
        return s.findings() == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "kesi-campaign: " << e.what() << "\n";
        return 3;
    }
}

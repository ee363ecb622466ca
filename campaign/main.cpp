// kesi-campaign: the seeded fault campaign. Each seed draws a scenario of flash faults, power
// cuts and damaged images, runs the real programmer image on an in-process board and judges
// the run: a partition reported programmed must hold its image byte for byte, and every
// failure reported must be one the scenario's faults explain. A recovery check cuts a run of
// the small set at points spread over its length and programs each cut flash again.
//   kesi-campaign [--seeds N] [--first-seed S] [--cut-points K] [--jobs J] [--json FILE]
//   kesi-campaign --seed S [--console]        replays one seed and shows it in full
//   kesi-campaign --cut-op N                  replays one recovery check
// Exit status: 0 without findings, 1 with findings or a --json that cannot be written, 2 for a
// usage error or missing firmware, 3 for an internal error.
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "Campaign.h"
#include "Cleanup.h"
#include "OutputFile.h"
#include "ToolOptions.h"

using namespace kesi::campaign;

namespace {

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
    return selfPath() + " --fw-dir " + std::filesystem::absolute(o.fwDir).string();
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
    explicit WorkDir(const std::string& base) {
        std::error_code ec;
        const std::filesystem::path parent =
            base.empty() ? std::filesystem::temp_directory_path(ec) : std::filesystem::path(base);
        if (!ec) std::filesystem::create_directories(parent, ec);
        if (ec) throw kesi::hostio::FileError(parent.string() + ": cannot make the directory: " + ec.message());
        std::string tmpl = (parent / "kesi-campaign-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw kesi::hostio::FileError(tmpl + ": cannot make the directory: " + std::strerror(errno));
        path_ = tmpl;
        made_ = kesi::hostio::MadePath(path_, kesi::hostio::MadePath::Kind::Directory);
    }
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    kesi::hostio::MadePath made_;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Runs the programmer image under seeded flash faults and power cuts and judges every run.",
                 "kesi-campaign");
    Options o;
    app.add_option("--seeds", o.seeds, "number of seeds to run (default 500)")->type_name("N");
    app.add_option("--first-seed", o.firstSeed, "the first seed (default 0)")->type_name("S");
    app.add_option("--seed", o.seed, "replay one seed and show its scenario, run and judgement")->type_name("S");
    app.add_option("--cut-points", o.cutPoints,
                   "power cuts of the recovery check, during chip operations spread over a run of the small set "
                   "(default 50; 0: "
                   "none)")
        ->type_name("K");
    app.add_option("--cut-op", o.cutOp, "replay the recovery check of one cut, during chip operation N")
        ->type_name("N");
    app.add_option("--jobs", o.jobs, "threads (default: the machine's cores)")
        ->type_name("J")
        ->check(CLI::PositiveNumber);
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
    kesi::hostio::installCleanup();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return e.get_exit_code() == 0 ? app.exit(e) : (std::cerr << "kesi-campaign: " << e.what() << "\n", 2);
    }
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
                work.emplace(o.workDir);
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

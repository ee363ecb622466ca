// The campaign: many seeds over a pool of threads, the recovery check after power cuts, and
// the summary (table and JSON).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "Run.h"

namespace kesi::campaign {

// Runs fn(i) for i = 0 .. count-1 on `jobs` threads; exceptions are caught per item by fn.
void parallelFor(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& fn);

// Shows how many runs of a phase are done while it lasts: on a terminal one line updated in
// place, into a file or a pipe a line at each tenth of the runs. Safe to call from every worker.
class Progress {
public:
    Progress(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

    void start(const std::string& what, std::size_t total);
    void done();  // one more run of the phase done; the last ends the line

private:
    void show(std::size_t n);  // with mutex_ held

    std::ostream& out_;
    bool terminal_;
    std::mutex mutex_;
    std::string what_;
    std::size_t total_ = 0, done_ = 0;
    std::chrono::steady_clock::time_point start_, shown_;
};

struct SeedRun {
    Scenario scenario;
    RunOutcome outcome;
    std::string error;  // the campaign itself could not run the seed
};

// A failure path of the partition writer, the table and meta code or the bad-block table,
// known by the console message it composes.
struct PathCoverage {
    std::string name;
    std::string message;
    std::vector<uint64_t> seeds;  // that reached it
};
std::vector<PathCoverage> failurePaths();

struct CutCheck {
    uint64_t cutDuringOperation = 0;  // the chip operation the power fails during, from 1
    std::string phase;                // what the firmware was doing at the cut
    std::string cut;                  // what the cut met, as the chip tells it
    bool passed = false;
    std::string problem;
    double wallSeconds = 0;
};

struct Recovery {
    uint64_t writes = 0;      // erases and programs of the uncut run
    uint64_t operations = 0;  // its chip operations
    std::vector<CutCheck> cuts;
    std::string error;
    int passed() const;
};

// How the runs are carried out: on threads of this process, or each in a worker process of
// its own (`prefix` is the worker's command line without the run's --seed or --cut-op);
// a worker that crashes costs its run only.
struct Workers {
    unsigned jobs = 1;
    std::vector<std::string> prefix;  // empty: threads of this process
};

// Runs the uncut small set, cuts the power during `points` of its chip operations spread over
// its phases (or during the given operations) and programs each cut flash again. Each cut's
// dump goes to `workDir`, a directory that exists (the campaign's own), and is removed when
// its check is done.
Recovery checkRecovery(const Firmwares& fw, unsigned points, const std::vector<uint64_t>& at, const Workers& workers,
                       const std::filesystem::path& workDir, Progress* progress = nullptr);
nlohmann::ordered_json cutJson(const CutCheck& c);

struct Summary {
    uint64_t firstSeed = 0;
    std::vector<SeedRun> runs;
    Recovery recovery;
    bool recoveryRun = false;
    unsigned jobs = 0;
    bool processes = false;
    double wallSeconds = 0, recoverySeconds = 0;
    std::vector<PathCoverage> paths;
    std::string replayPrefix;  // the command that replays a seed, without its --seed

    int findings() const;  // everything that makes the campaign fail
};

Summary runCampaign(const Firmwares& fw, uint64_t firstSeed, uint64_t seeds, const Workers& workers,
                    Progress* progress = nullptr);
void printSummary(std::ostream& out, const Summary& s);
nlohmann::ordered_json summaryJson(const Summary& s);

}  // namespace kesi::campaign

// Running one scenario on an in-process board and judging what the firmware did.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Board.h"
#include "Scenario.h"
#include "Verify.h"

namespace kesi::campaign {

// A programmer image of one image set and what the host knows of it.
struct Firmware {
    std::string elf;
    board::VerifyInput input;
};

// Both image sets' images, and the layout they share. Throws when an image is missing.
struct Firmwares {
    Firmware small, fullSet;
    Layout layout;
    uint32_t blockBytes = 0;

    static Firmwares load(const std::filesystem::path& fwDir);
    const Firmware& of(ImageSet set) const { return set == ImageSet::Small ? small : fullSet; }
};

// What a run may be judged wrong for.
enum class FindingKind {
    FalseSuccess,        // a partition reported programmed that does not hold its image
    UnexplainedFailure,  // a failure the scenario's faults do not explain
    BadEnd,              // no hand-back with a record, no explained hang, no power cut
    GuestError,          // unmodelled access, coherence violation or model error
    TableCopies,         // bad-block table copies that disagree with each other or the markers
};
const char* findingKindName(FindingKind k);  // "false success", ...

struct Finding {
    FindingKind kind;
    std::string what;
};

struct PartitionOutcome {
    int id = 0;
    std::optional<int> result;  // the partition writer's result from the record (0, -1 ... -255)
    bool verified = false;
    std::string problem;  // the verifier's first problem, "" when verified
};

struct RunOutcome {
    std::string end;  // handback, hang, power_cut, halt, fault, returned, model_error
    std::string endDetail;
    std::vector<PartitionOutcome> partitions;  // carried partitions; empty without a record
    std::vector<Finding> findings;
    std::vector<std::string> console;
    double wallSeconds = 0, modelledSeconds = 0;
    uint64_t writes = 0;      // erases and programs the firmware started
    uint64_t operations = 0;  // chip operations started (erases, programs, reads, resets; a power cut's count)

    int reported(bool success) const;
    int count(FindingKind k) const;
};

// One erase or program the firmware started, as the service layer was asked for it.
struct WriteOp {
    bool erase = false;
    uint32_t block = 0;
    std::size_t consoleLines = 0;   // console messages composed before it
    uint64_t operationsBefore = 0;  // chip operations started before it
};

struct RunOptions {
    bool liveConsole = false;                     // print the console as it is composed
    std::optional<std::filesystem::path> nandIn;  // start from this flash contents
    std::optional<std::filesystem::path> nandOut;
    std::vector<WriteOp>* writeLog = nullptr;  // receives every write op
    // Receives the board after the run, before it is destroyed.
    std::function<void(board::Board&)> inspect;
};

RunOutcome runScenario(const Scenario& sc, const Firmwares& fw, const RunOptions& options = {});

// Why the flash faults of `sc` (its image set's images undamaged) make partition `id` report
// `result`, as the judge says it; empty when nothing explains it.
std::optional<std::string> explainResult(const Scenario& sc, const Firmwares& fw, int id, int result);

// What the judge finds in the read-back `v` of a run of `sc` that handed back with a record
// (its image set's images undamaged in the host's copy): partitions reported programmed that
// do not hold their image or carry a damaged one, and failures nothing explains.
std::vector<Finding> judgeReadBack(const Scenario& sc, const Firmwares& fw, const board::FlashVerify& v);

// A run's outcome as a worker process hands it to the campaign, and back.
nlohmann::json outcomeJson(const RunOutcome& r);
RunOutcome outcomeFromJson(const nlohmann::json& j);

// Runs `args` (args[0] the program) with stdout into a pipe and returns what it printed;
// `status` receives its exit status, or 128 + the signal that ended it.
std::string runChild(const std::vector<std::string>& args, int& status);

}  // namespace kesi::campaign

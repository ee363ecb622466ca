/*
 * Runs seeded fault scenarios and power-cut recovery checks in parallel and reports them as text
 * and JSON. runCampaign draws a scenario per seed, runs it in a thread or a child process, then
 * matches the consoles against the patterns of failurePaths. checkRecovery makes an uncut run
 * first, whose write log and pages supply the cut points and the reference, then cuts and reruns
 * at each point. Both use parallelFor, where each index writes only its own slot of a vector sized
 * beforehand, so results need no lock; Progress is shared and locks itself. printSummary and
 * summaryJson read the finished Summary.
 */
#include "Campaign.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "NandChip.h"
#include "Regex.h"
#include "models/FlashUnit.h"

namespace kesi::campaign {

namespace {

using Json = nlohmann::ordered_json;

// The steady clock only moves forward, so a change of the system time during a long run can't
// distort the result.
double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string seconds(double s) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f s", s);
    return buf;
}

}  // namespace

// Begins a new count on the same object, so one Progress serves the scenarios and then the
// recovery cuts. Only a terminal gets the line for 0; a file gets its first line from done().
void Progress::start(const std::string& what, std::size_t total) {
    std::lock_guard lock(mutex_);
    what_ = what;
    total_ = total;
    done_ = 0;
    start_ = std::chrono::steady_clock::now();
    if (terminal_ && total_ > 0) show(0);
}

void Progress::done() {
    std::lock_guard lock(mutex_);
    // For a file, a line is due when the count enters a new tenth: with 25 items, the third gives
    // 30/25 = 1 against 20/25 = 0 and prints, the second doesn't. The last item is due in both
    // modes. start() must have set a total above 0 first, as it is the divisor.
    const std::size_t n = ++done_;
    // A terminal's line is rewritten at most ten times a second; a file gets the tenths.
    const bool due = terminal_
                         ? n == total_ || std::chrono::steady_clock::now() - shown_ >= std::chrono::milliseconds(100)
                         : n * 10 / total_ != (n - 1) * 10 / total_;
    if (due) show(n);
}

// Takes no lock of its own: start() and done() call it with mutex_ held, which also keeps lines of
// different workers from mixing.
void Progress::show(std::size_t n) {
    shown_ = std::chrono::steady_clock::now();
    char line[160];
    snprintf(line, sizeof line, "kesi-campaign: %s %zu of %zu done, %.0f s", what_.c_str(), n, total_,
             std::chrono::duration<double>(shown_ - start_).count());
    // On a terminal the carriage return and the erase sequence overwrite the previous line. The
    // newline is held back until the last item, so later output starts on a fresh line.
    out_ << (terminal_ ? "\r\033[K" : "") << line << (terminal_ && n < total_ ? "" : "\n") << std::flush;
}

// Calls fn once for each index below count, in no fixed order across threads, and returns when all
// calls are done. The calling thread works too, so 4 jobs start 3 threads and 0 jobs count as 1.
// fn must not let an exception out, since on a pool thread that ends the process.
void parallelFor(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& fn) {
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // fetch_add hands every index to exactly one worker. A worker that draws an index of count
        // or more stops, so the counter ends above count.
        for (std::size_t i; (i = next.fetch_add(1)) < count;) fn(i);
    };
    std::vector<std::thread> pool;
    // The bound on count avoids idle threads: 2 items with 8 jobs start one extra thread.
    for (unsigned j = 1; j < std::max(1u, jobs) && j < count; j++) pool.emplace_back(worker);
    worker();
    // Joining makes the workers' writes visible to the caller, which reads the results without a
    // lock afterwards.
    for (auto& t : pool) t.join();
}

// Each entry pairs a report name with a regular expression that runCampaign searches for in
// console lines. Case matters: "read failed" belongs to the block writer and "Read failed" to the
// bad-block table. The order here is the order of the report.
std::vector<PathCoverage> failurePaths() {
    // Console messages of the partition writer's refusals, the table and meta access, the
    // partition erase, the bad-block table and the writers below them.
    static const std::pair<const char*, const char*> kPaths[] = {
        {"writer: wrong magic (-1)", R"(wrong magic!)"},
        {"writer: invalid version (-4)", R"(invalid version!)"},
        {"writer: invalid date (-5)", R"(invalid date!)"},
        {"writer: CRC-32 mismatch (-3)", R"(0x[0-9a-f]{8} != 0x[0-9a-f]{8} failed!)"},
        {"writer: bootstrap longer than 2 KiB (-2)", R"(BST length is bigger than 2KB)"},
        {"writer: image longer than its partition (-2)", R"(length is bigger than partition size)"},
        {"writer: image longer than its carried stretch (-2)", R"(image length is bigger than the carried image!)"},
        {"writer: no block left for the device tree (-2)", R"(Please reserve 1 block for Linux DTB!)"},
        {"writer: device tree not found", R"(DTB is not found in firmware!)"},
        {"writer: device tree longer than its carried stretch", R"(DTB length is bigger than the carried DTB image!)"},
        {"writer: device tree not written, kernel fails (-1)", R"(Program DTB failed!)"},
        {"writer: table unreadable, rebuilt", R"(Can't get ptb, erase it)"},
        {"writer: outdated table sanitised", R"(PTB on flash is outdated, sanitizing)"},
        {"writer: parameter block kept", R"(Keep net device info)"},
        {"table read fails (-2)", R"(Get ptb failed)"},
        {"table read: out of buffer", R"(Out of buf)"},
        {"meta read fails (-5)", R"(Get meta failed)"},
        {"table write fails (-3)", R"(Set ptb failed)"},
        {"meta write fails (-4)", R"(set meta failed)"},
        {"partition erase: table update fails", R"(Unable to update PTB!)"},
        {"partition erase: block erase fails", R"( failed! <block \d+>)"},
        {"partition erase / writer: factory-bad block skipped", R"(initial bad block found\. <block)"},
        {"block writer: erase fails", R"(erase failed\. <block)"},
        {"block writer: program fails", R"(program failed\. <block)"},
        {"block writer: read-back fails", R"(read failed\. <block)"},
        {"block writer: read-back differs", R"(check failed\. <block)"},
        {"block writer: marking fails", R"(mark bad block failed\. <block)"},
        {"page layer: ECC error", R"(ECC error)"},
        {"page layer: DMA error", R"(DMA error)"},
        {"page layer: chip status failure", R"(failed \(block \d+\)!)"},
        {"bad-block table: marker read fails", R"(KesiNand_Read failed, treat this block as bad block!)"},
        {"bad-block table: search read fails", R"(Read spare failed <block)"},
        {"bad-block table: no room for a copy", R"(No space left to write bad block table\.)"},
        {"bad-block table: copy erase fails", R"(Erase failed\. <block \d+>\.)"},
        {"bad-block table: copy program fails", R"(Program failed\. <block \d+, page 0>\.)"},
        {"bad-block table: copy read fails", R"(Read failed\. <block \d+, page 0>\.)"},
        {"bad-block table: copy differs", R"(Check failed\. <block \d+, page 0>\.)"},
        {"bad-block table: copy pattern differs", R"(Check spare failed\. <block \d+, page 0>\.)"},
        {"bad-block marking: marker program fails", R"(Program failed\. <block \d+, page \d+, pages \d+>\.)"},
        {"bad-block marking: table update fails", R"(Update BBT failed!)"},
        {"erase pass: block erase fails", R"(Erase failed!! \(\d+\))"},
    };
    std::vector<PathCoverage> v;
    for (const auto& [name, re] : kPaths) v.push_back({name, re, {}});
    return v;
}

int Recovery::passed() const {
    return static_cast<int>(std::count_if(cuts.begin(), cuts.end(), [](const CutCheck& c) { return c.passed; }));
}

// Counts each finding, each seed that could not be run, each cut that did not pass and a failed
// uncut run. With 20 cuts of which 18 passed, the recovery adds 2. printSummary reports "passed"
// only when the sum is 0.
int Summary::findings() const {
    int n = 0;
    for (const SeedRun& r : runs) n += static_cast<int>(r.outcome.findings.size()) + (r.error.empty() ? 0 : 1);
    if (recoveryRun) n += static_cast<int>(recovery.cuts.size()) - recovery.passed() + (recovery.error.empty() ? 0 : 1);
    return n;
}

namespace {

// Runs a worker and parses the JSON object it prints.
nlohmann::json fromWorker(const Workers& w, const std::string& option, uint64_t value) {
    std::vector<std::string> args = w.prefix;
    args.push_back(option);
    args.push_back(std::to_string(value));
    int status = 0;
    const std::string out = runChild(args, status);
    try {
        // Status 1 is accepted like 0, as a worker that ends so still prints its object. Output
        // that does not parse is caught and falls through to the throw below, so both kinds of
        // failure give the same message with its replay option.
        if (status == 0 || status == 1) return nlohmann::json::parse(out);
    } catch (const nlohmann::json::exception&) {
    }
    // A status above 128 is read as 128 plus a signal number: 139 is reported as signal 11.
    throw std::runtime_error("the worker for " + option + " " + std::to_string(value) + " ended with status " +
                             std::to_string(status) +
                             (status > 128 ? " (signal " + std::to_string(status - 128) + ")" : "") +
                             "; replay it with " + option + " " + std::to_string(value));
}

}  // namespace

Summary runCampaign(const Firmwares& fw, uint64_t firstSeed, uint64_t seeds, const Workers& workers,
                    Progress* progress) {
    Summary s;
    s.firstSeed = firstSeed;
    s.jobs = workers.jobs;
    s.processes = !workers.prefix.empty();
    // Sized before any worker starts, because each one keeps a reference into the vector while the
    // others run.
    s.runs.resize(seeds);
    const auto start = std::chrono::steady_clock::now();
    if (progress) progress->start("scenarios", seeds);
    parallelFor(seeds, workers.jobs, [&](std::size_t i) {
        SeedRun& r = s.runs[i];
        try {
            // The scenario is drawn here even when a child process runs it, because the summary
            // needs its seed and description.
            r.scenario = drawScenario(firstSeed + i, fw.layout);
            r.outcome = workers.prefix.empty() ? runScenario(r.scenario, fw)
                                               : outcomeFromJson(fromWorker(workers, "--seed", r.scenario.seed));
        } catch (const std::exception& e) {
            // A failure is kept with its seed, so the other seeds still run and no exception
            // reaches parallelFor.
            r.error = e.what();
        }
        if (progress) progress->done();
    });
    // Taken before the pattern search, so the time covers the scenarios alone.
    s.wallSeconds = since(start);
    s.paths = failurePaths();
    // Each pattern's longest run of plain characters picks the lines worth a regex search.
    std::vector<std::pair<std::regex, std::string>> res;
    for (const PathCoverage& p : s.paths) {
        // `run` gathers the present stretch of plain characters and `key` keeps the longest. For
        // the pattern "read failed\. <block" the stretches are "read failed" (11) and " <block"
        // (7), so the first is the key.
        std::string key, run;
        for (size_t i = 0; i <= p.message.size(); i++) {
            const char c = i < p.message.size() ? p.message[i] : '\\';
            // Characters inside brackets or braces still count as plain. A pattern's longest
            // stretch must therefore be real text of the message, as " failed!" (8) is against
            // "0-9a-f" (6) in the CRC-32 entry; otherwise the key would filter out the very lines
            // it should find.
            if (std::strchr("\\()[]{}.*+?|^$", c)) {
                if (run.size() > key.size()) key = run;
                run.clear();
                // Skips the escaped character, since the d of \d is not text that a line contains.
                if (c == '\\') i++;
            } else {
                run += c;
            }
        }
        res.emplace_back(std::regex(p.message), key);
    }
    // A seed is added at most once per path, however many of its lines match. Runs are visited in
    // seed order, so the front of each list is the lowest seed that reached the path.
    for (const SeedRun& r : s.runs)
        for (size_t k = 0; k < res.size(); k++)
            if (std::any_of(r.outcome.console.begin(), r.outcome.console.end(), [&](const std::string& line) {
                    // The plain search goes first because it is far cheaper than the regular
                    // expression and rejects most lines.
                    return line.find(res[k].second) != std::string::npos && std::regex_search(line, res[k].first);
                }))
                s.paths[k].seeds.push_back(r.scenario.seed);
    return s;
}

// ---- recovery after a power cut ---------------------------------------------------------------

namespace {

// What the firmware was doing at each write of the uncut run.
std::vector<std::string> phases(const std::vector<WriteOp>& log, const std::vector<std::string>& console,
                                const Layout& layout) {
    // Without the "Erase done!!" line this stays at the console's length, and the writes then
    // count as start-up or erase pass.
    size_t eraseDone = console.size();
    for (size_t i = 0; i < console.size(); i++)
        if (console[i].find("Erase done!!") != std::string::npos) {
            eraseDone = i;
            break;
        }
    static const std::regex kAnnounce(R"(\s*(.*) code found in firmware!)");
    // Indexes 1 and 9 are the partition table and the hibernation image in the board's partition
    // numbering; at() throws if the layout lacks them.
    const auto [tableStart, tableBlocks] = layout.firmware.at(1);
    const auto [hibStart, hibBlocks] = layout.firmware.at(9);
    const uint32_t fwEnd = hibStart + hibBlocks;
    std::vector<std::string> out;
    bool passStarted = false;
    for (const WriteOp& w : log) {
        // consoleLines is how many lines were out at the time of the write. With the marker at
        // index 40, a write that saw 40 lines came before it and one that saw 41 came after.
        if (w.consoleLines <= eraseDone) {
            // Once block 0 is erased the flag stays set, so later writes up to the marker belong
            // to the pass whatever their block.
            passStarted = passStarted || (w.erase && w.block == 0);
            out.push_back(passStarted ? "erase pass" : "start-up: bad-block table copies");
            continue;
        }
        std::string image = "after the images";
        // Walks back from the last line printed before the write, so the nearest announcement
        // names the image. The search ends at the marker, and the initial text stays if nothing
        // was announced since.
        for (size_t i = std::min(w.consoleLines, console.size()); i-- > eraseDone;) {
            std::smatch m;
            if (std::regex_search(console[i], m, kAnnounce)) {
                image = m[1];
                break;
            }
        }
        // The block alone decides the kind of write, and blocks past the end of the hibernation
        // image count as table copies. Blocks in no special range fall to "image".
        const char* what = w.block >= tableStart && w.block < tableStart + tableBlocks ? "table and meta record"
                           : w.block >= hibStart && w.block < fwEnd                    ? "hibernation erase"
                           : w.block >= fwEnd                                          ? "bad-block table copies"
                                                                                       : "image";
        out.push_back(image + ": " + what);
    }
    return out;
}

// The uncut run as steps of chip operations: the bad-block table search before the first
// write, then each write with the operations that follow it up to the next write (its
// status, its read-back), each in the phase of its write.
struct Step {
    std::string phase;
    uint64_t first = 0, last = 0;  // chip operations, from 1
    bool write = true;             // starts with a write
};

std::vector<Step> operationSteps(const std::vector<WriteOp>& log, const std::vector<std::string>& writePhase,
                                 uint64_t operations) {
    std::vector<Step> out;
    // A write's own number is one more than the operations before it. If 12 operations precede the
    // first write, it is operation 13 and the search step covers 1 to 12. An empty log makes the
    // whole run one search step.
    const uint64_t firstWrite = log.empty() ? operations + 1 : log.front().operationsBefore + 1;
    if (firstWrite > 1) out.push_back({"start-up: bad-block table search", 1, firstWrite - 1, false});
    for (size_t k = 0; k < log.size(); k++) {
        // A step ends where the next write begins: writes with 12 and 15 operations before them
        // give a first step of 13 to 15. The last step runs to the end of the run, and max keeps
        // each step at least as long as its own write.
        const uint64_t next = k + 1 < log.size() ? log[k + 1].operationsBefore : operations;
        out.push_back({writePhase[k], log[k].operationsBefore + 1, std::max(next, log[k].operationsBefore + 1)});
    }
    return out;
}

// The chip operation to cut for each step picked: the write itself, or (every other pick)
// the operation halfway through its step, a later page of its program or its read-back; the
// middle of the table search.
std::vector<uint64_t> cutOperations(const std::vector<Step>& steps, const std::vector<uint64_t>& picked) {
    std::vector<uint64_t> ops;
    for (size_t i = 0; i < picked.size(); i++) {
        // Picks are numbered from 1, as spreadCuts returns them.
        const Step& s = steps.at(picked[i] - 1);
        // For a step of operations 13 to 17, picks at even i cut the write at 13 and picks at odd
        // i cut at 15. A step of one operation gives the same number either way.
        const uint64_t op = !s.write || i % 2 ? s.first + (s.last - s.first) / 2 : s.first;
        // Comparing with the last entry is enough to drop duplicates, because the picks ascend and
        // the steps don't overlap.
        if (ops.empty() || ops.back() != op) ops.push_back(op);
    }
    return ops;
}

// The final text is for an operation beyond the uncut run's last one, which a caller of
// checkRecovery can ask for through `at`.
std::string phaseOf(const std::vector<Step>& steps, uint64_t op) {
    for (const Step& s : steps)
        if (op >= s.first && op <= s.last) return s.phase;
    return "after the last chip operation";
}

// `points` items (numbered from 1) spread over the run: one in each stretch of items of one
// phase, the rest shared out by the stretches' lengths, evenly spaced inside each.
std::vector<uint64_t> spreadCuts(const std::vector<std::string>& phase, unsigned points) {
    struct Segment {
        size_t first, count;
        unsigned cuts = 0;
    };
    // A phase that comes back later opens a new stretch: the phases a, a, b, a make three.
    std::vector<Segment> segs;
    for (size_t i = 0; i < phase.size(); i++)
        if (segs.empty() || phase[i] != phase[segs.back().first])
            segs.push_back({i, 1});
        else
            segs.back().count++;
    if (segs.empty() || points == 0) return {};
    if (segs.size() >= points) {
        // With no more points than stretches, the points go to evenly spaced stretches, one each:
        // 4 points over 10 stretches take numbers 0, 2, 5 and 7.
        for (unsigned k = 0; k < points; k++) segs[k * segs.size() / points].cuts = 1;
    } else {
        for (Segment& s : segs) s.cuts = 1;
        // Each stretch has one cut already; the spare ones are shared by length. Stretches of 5, 3
        // and 2 items with 7 points leave 4 spare, with shares 2.0, 1.2 and 0.8. The whole parts
        // give 2, 1 and 0, and the one left goes to the largest remainder, so the cuts are 3, 2
        // and 2.
        const size_t spare = points - segs.size();
        std::vector<std::pair<double, size_t>> rest;
        size_t given = 0;
        for (size_t k = 0; k < segs.size(); k++) {
            const double share =
                static_cast<double>(spare) * static_cast<double>(segs[k].count) / static_cast<double>(phase.size());
            const auto whole = static_cast<unsigned>(share);
            segs[k].cuts += whole;
            given += whole;
            rest.push_back({share - whole, k});
        }
        std::sort(rest.begin(), rest.end(), [](auto a, auto b) { return a.first > b.first; });
        for (size_t k = 0; given < spare && k < rest.size(); k++, given++) segs[rest[k].second].cuts++;
    }
    std::vector<uint64_t> cuts;
    for (const Segment& s : segs)
        for (unsigned c = 0; c < s.cuts; c++) {
            // Places each cut in the middle of its equal part of the stretch: a stretch that
            // starts at index 10 with 8 items and 2 cuts gives 12 and 16, returned as 13 and 17.
            const size_t at = s.first + (2 * c + 1) * s.count / (2 * s.cuts);
            // A stretch with more cuts than items hits the same item twice. The repeat is dropped,
            // so fewer than `points` items can come back.
            if (cuts.empty() || cuts.back() != at + 1) cuts.push_back(at + 1);
        }
    return cuts;
}

// The chip's pages after a run, erased ones left empty.
std::vector<std::vector<uint8_t>> snapshot(const board::NandChip& chip) {
    const board::NandGeometry& g = chip.geometry();
    std::vector<std::vector<uint8_t>> pages(g.totalPages());
    for (uint32_t row = 0; row < g.totalPages(); row++) {
        const auto p = chip.page(row);
        // Erased flash reads as 0xFF, so an empty entry stands for a blank page and saves its
        // memory. firstDifference relies on this meaning.
        if (std::any_of(p.begin(), p.end(), [](uint8_t c) { return c != 0xFF; })) pages[row].assign(p.begin(), p.end());
    }
    return pages;
}

// Returns an empty string when all pages agree. The reference must come from a chip of the same
// geometry, since it is indexed by this chip's rows; at 64 pages per block, row 130 is named block
// 2 page 2.
std::string firstDifference(const board::NandChip& chip, const std::vector<std::vector<uint8_t>>& ref) {
    const board::NandGeometry& g = chip.geometry();
    for (uint32_t row = 0; row < g.totalPages(); row++) {
        const auto p = chip.page(row);
        const bool same = ref[row].empty() ? std::all_of(p.begin(), p.end(), [](uint8_t c) { return c == 0xFF; })
                                           : std::equal(p.begin(), p.end(), ref[row].begin());
        if (!same)
            return "block " + std::to_string(row / g.pagesPerBlock) + " page " + std::to_string(row % g.pagesPerBlock) +
                   " differs from the uncut run's";
    }
    return "";
}

}  // namespace

// checkRecovery reads these keys back from a worker's output, so a renamed key has to change in
// both places.
nlohmann::ordered_json cutJson(const CutCheck& c) {
    return {{"cut_during_operation", c.cutDuringOperation},
            {"phase", c.phase},
            {"cut", c.cut},
            {"passed", c.passed},
            {"problem", c.problem},
            {"wall_seconds", c.wallSeconds}};
}

Recovery checkRecovery(const Firmwares& fw, unsigned points, const std::vector<uint64_t>& at, const Workers& workers,
                       const std::filesystem::path& workDir, Progress* progress) {
    Recovery rec;
    Scenario clean;
    // No fault options are set, so this scenario serves both as the reference run and as the run
    // that follows each cut.
    clean.set = ImageSet::Small;
    std::vector<WriteOp> log;
    std::vector<std::vector<uint8_t>> reference;
    RunOptions ro;
    ro.writeLog = &log;
    // The pages are copied while runScenario still has the board at hand; later code has only this
    // snapshot.
    ro.inspect = [&](board::Board& b) { reference = snapshot(b.flash().chip()); };
    const RunOutcome uncut = runScenario(clean, fw, ro);
    rec.writes = uncut.writes;
    rec.operations = uncut.operations;
    // Without a complete uncut run there is nothing to compare with, so no cut is tried. The error
    // counts as one finding.
    if (uncut.end != "handback" || !uncut.findings.empty() || uncut.reported(false) != 0) {
        rec.error = "the uncut run of the small set did not program every partition: " + uncut.end +
                    (uncut.findings.empty() ? "" : ", " + uncut.findings.front().what);
        return rec;
    }
    const std::vector<Step> step = operationSteps(log, phases(log, uncut.console, fw.layout), uncut.operations);
    std::vector<std::string> stepPhase;
    for (const Step& st : step) stepPhase.push_back(st.phase);
    // Operations given in `at` replace the spread and are taken as they are; `points` then has no
    // effect.
    const std::vector<uint64_t> cuts = at.empty() ? cutOperations(step, spreadCuts(stepPhase, points)) : at;
    rec.cuts.resize(cuts.size());
    auto check = [&](std::size_t i) {
        CutCheck& c = rec.cuts[i];
        c.cutDuringOperation = cuts[i];
        // With a worker prefix the child does the whole check of this one operation, and the first
        // entry of its "cuts" is copied here. A failed child becomes this cut's problem and the
        // other cuts go on.
        if (!workers.prefix.empty()) {
            try {
                const nlohmann::json j = fromWorker(workers, "--cut-op", cuts[i]).at("cuts").at(0);
                c.phase = j.at("phase");
                c.cut = j.at("cut");
                c.passed = j.at("passed");
                c.problem = j.at("problem");
                c.wallSeconds = j.at("wall_seconds");
            } catch (const std::exception& e) {
                c.problem = e.what();
            }
            return;
        }
        c.phase = phaseOf(step, cuts[i]);
        const auto start = std::chrono::steady_clock::now();
        // The operation's number in the name keeps checks that run side by side from writing the
        // same dump.
        const std::filesystem::path dump = workDir / ("cut-" + std::to_string(cuts[i]) + ".nand");
        try {
            // The chip leaves the operation part done as the seed draws it: the operation's
            // number seeds it, so each cut point leaves its own partial erase or program.
            Scenario cutRun = clean;
            cutRun.seed = cuts[i];
            cutRun.faultOptions = {{"--power-cut-op", std::to_string(cuts[i])}};
            RunOptions co;
            co.nandOut = dump;
            co.inspect = [&](board::Board& b) {
                if (const auto& e = b.flash().chip().powerCutEvent()) c.cut = board::describe(*e);
            };
            const RunOutcome first = runScenario(cutRun, fw, co);
            // The chip is only worth restarting from if the run really stopped in the power cut,
            // so any other end is reported and the second run is skipped.
            if (first.end != "power_cut") {
                c.problem = "the cut run ended in " + first.end + " (" + first.endDetail + "), not in the power cut";
            } else if (!first.findings.empty()) {
                c.problem = "the cut run: " + first.findings.front().what;
            } else {
                RunOptions again;
                // The second run starts from the chip as the cut left it. It uses the clean
                // scenario, without the power-cut option, so the cut does not come again.
                again.nandIn = dump;
                std::string diff;
                again.inspect = [&](board::Board& b) { diff = firstDifference(b.flash().chip(), reference); };
                const RunOutcome second = runScenario(clean, fw, again);
                // The first test that fails gives the problem, and `passed` is set only when none
                // does. An empty partition list has to be tested by itself, because any_of over no
                // partitions would find nothing unverified.
                if (second.end != "handback")
                    c.problem = "the run after the cut ended in " + second.end + ": " + second.endDetail;
                else if (!second.findings.empty())
                    c.problem = "the run after the cut: " + second.findings.front().what;
                else if (second.reported(false) != 0 || second.partitions.empty())
                    c.problem = "the run after the cut reported failures";
                else if (std::any_of(second.partitions.begin(), second.partitions.end(),
                                     [](const PartitionOutcome& p) { return !p.verified; }))
                    c.problem = "the run after the cut left a partition that does not verify";
                else if (!diff.empty())
                    c.problem = "after the run that followed the cut, " + diff;
                else
                    c.passed = true;
            }
        } catch (const std::exception& e) {
            c.problem = e.what();
        }
        // Runs whether the check passed, failed or threw. The error_code form ignores a dump that
        // does not exist or can't be removed, where the other form would throw out of a worker
        // thread.
        std::error_code ec;
        std::filesystem::remove(dump, ec);
        c.wallSeconds = since(start);
    };
    // Started only now, as the number of cuts is known only after the uncut run.
    if (progress) progress->start("recovery cuts", cuts.size());
    parallelFor(cuts.size(), workers.jobs, [&](std::size_t i) {
        check(i);
        if (progress) progress->done();
    });
    return rec;
}

// ---- the summary ----------------------------------------------------------------------------

namespace {

struct Totals {
    std::map<std::string, int> outcomes;
    int success = 0, failed = 0;
    std::map<FindingKind, int> findings;
    int errors = 0;
    // Looks the kind up first, because a kind that did not occur has no entry and at() would
    // throw.
    int count(FindingKind k) const { return findings.count(k) ? findings.at(k) : 0; }
};

Totals totals(const Summary& s) {
    Totals t;
    for (const SeedRun& r : s.runs) {
        // A seed that could not be run has no outcome to add, so the counts per ending sum to the
        // number of runs less these errors.
        if (!r.error.empty()) {
            t.errors++;
            continue;
        }
        t.outcomes[r.outcome.end]++;
        // Adds partitions, not runs: one scenario can contribute to both the success and the
        // failure sum.
        t.success += r.outcome.reported(true);
        t.failed += r.outcome.reported(false);
        for (const Finding& f : r.outcome.findings) t.findings[f.kind]++;
    }
    return t;
}

// Fixes the order of the rows in printSummary, which prints a row for each of these kinds even
// when its count is 0.
constexpr FindingKind kKinds[] = {FindingKind::FalseSuccess, FindingKind::UnexplainedFailure, FindingKind::BadEnd,
                                  FindingKind::GuestError, FindingKind::TableCopies};

const char* findingKindPlural(FindingKind k) {
    switch (k) {
        case FindingKind::FalseSuccess: return "false successes";
        case FindingKind::UnexplainedFailure: return "unexplained failures";
        case FindingKind::BadEnd: return "bad ends";
        case FindingKind::GuestError: return "guest errors";
        case FindingKind::TableCopies: return "table copy disagreements";
    }
    return "?";
}

std::string replay(const Summary& s, uint64_t seed) { return s.replayPrefix + " --seed " + std::to_string(seed); }

}  // namespace

void printSummary(std::ostream& out, const Summary& s) {
    const Totals t = totals(s);
    char line[160];
    // The last seed is included in the range: 20 runs from seed 100 print as 100-119. With no runs
    // nothing is subtracted, which keeps the range from ending below its start.
    out << "=== fault campaign: " << s.runs.size() << " scenarios (seeds " << s.firstSeed << "-"
        << s.firstSeed + s.runs.size() - (s.runs.empty() ? 0 : 1) << ") in "
        << std::min<uint64_t>(s.jobs, s.runs.size())  // no more run at once than there are scenarios
        << (s.processes ? " worker processes, " : " threads, ") << seconds(s.wallSeconds) << " wall\n";
    auto row = [&](const std::string& what, long long n) {
        snprintf(line, sizeof line, "    %-40s %8lld\n", what.c_str(), n);
        out << line;
    };
    row("scenarios", static_cast<long long>(s.runs.size()));
    for (const auto& [end, n] : t.outcomes) row("runs ending in " + end, n);
    if (t.errors) row("seeds the campaign could not run", t.errors);
    row("partitions reported success", t.success);
    row("partitions reported failed", t.failed);
    for (FindingKind k : kKinds) row(findingKindPlural(k), t.count(k));
    if (s.recoveryRun) {
        out << "=== recovery after a power cut: " << s.recovery.cuts.size() << " cuts during the "
            << s.recovery.operations << " chip operations (" << s.recovery.writes << " writes) of the small set, "
            << s.recovery.passed() << " programmed again, verified and equal to the uncut run ("
            << seconds(s.recoverySeconds) << " wall)\n";
        if (!s.recovery.error.empty()) out << "    " << s.recovery.error << "\n";
        // Cuts that passed appear only in the totals above; the JSON lists every cut.
        for (const CutCheck& c : s.recovery.cuts)
            if (!c.passed)
                out << "    cut during chip operation " << c.cutDuringOperation << " (" << c.phase << "; " << c.cut
                    << "): " << c.problem << "\n"
                    << "      replay: " << s.replayPrefix << " --cut-op " << c.cutDuringOperation << "\n";
    }
    out << "=== failure paths reached (seeds)\n";
    for (const PathCoverage& p : s.paths) {
        snprintf(line, sizeof line, "    %-58s %5zu", p.name.c_str(), p.seeds.size());
        out << line;
        if (!p.seeds.empty()) out << "  first: seed " << p.seeds.front();
        out << "\n";
    }
    int shown = 0;
    for (const SeedRun& r : s.runs) {
        if (r.outcome.findings.empty() && r.error.empty()) continue;
        if (shown++ == 0) out << "=== failing seeds\n";
        // Counting goes on after the 50th failing seed though nothing more is printed, so 53
        // failing seeds end with "... and 3 more seeds".
        if (shown > 50) continue;
        out << "    seed " << r.scenario.seed << ": " << r.scenario.describe() << "\n";
        if (!r.error.empty()) out << "      campaign error: " << r.error << "\n";
        for (const Finding& f : r.outcome.findings)
            out << "      " << findingKindName(f.kind) << ": " << f.what << "\n";
        out << "      replay: " << replay(s, r.scenario.seed) << "\n";
    }
    if (shown > 50) out << "    ... and " << shown - 50 << " more seeds (all in the JSON)\n";
    out << "=== " << (s.findings() == 0 ? "passed" : "FAILED") << ": " << s.findings() << " findings\n";
}

// Takes its counts from the same totals() as printSummary, so the two reports agree. The ordered
// JSON type keeps the keys in the order they are assigned here.
Json summaryJson(const Summary& s) {
    const Totals t = totals(s);
    Json j;
    j["first_seed"] = s.firstSeed;
    j["scenarios"] = s.runs.size();
    j["jobs"] = s.jobs;
    j["worker_processes"] = s.processes;
    j["wall_seconds"] = s.wallSeconds;
    // Set to an empty object first, so that a campaign without outcomes gives {} and not null. The
    // empty arrays further down serve the same purpose.
    j["outcomes"] = Json::object();
    for (const auto& [end, n] : t.outcomes) j["outcomes"][end] = n;
    j["campaign_errors"] = t.errors;
    j["partitions_reported_success"] = t.success;
    j["partitions_reported_failed"] = t.failed;
    j["false_successes"] = t.count(FindingKind::FalseSuccess);
    j["unexplained_failures"] = t.count(FindingKind::UnexplainedFailure);
    j["bad_ends"] = t.count(FindingKind::BadEnd);
    j["guest_errors"] = t.count(FindingKind::GuestError);
    j["table_copy_disagreements"] = t.count(FindingKind::TableCopies);
    j["findings"] = s.findings();
    if (s.recoveryRun) {
        Json r;
        r["writes"] = s.recovery.writes;
        r["operations"] = s.recovery.operations;
        r["cut_points"] = s.recovery.cuts.size();
        r["passed"] = s.recovery.passed();
        r["error"] = s.recovery.error;
        r["wall_seconds"] = s.recoverySeconds;
        r["cuts"] = Json::array();
        for (const CutCheck& c : s.recovery.cuts) r["cuts"].push_back(cutJson(c));
        j["recovery"] = r;
    } else {
        // The key is present either way, and null tells a check that was not run from one that
        // made no cuts.
        j["recovery"] = nullptr;
    }
    j["failure_paths"] = Json::array();
    for (const PathCoverage& p : s.paths)
        j["failure_paths"].push_back({{"path", p.name},
                                      {"seeds", p.seeds.size()},
                                      {"first_seed", p.seeds.empty() ? Json() : Json(p.seeds.front())}});
    j["runs"] = Json::array();
    for (const SeedRun& r : s.runs) {
        Json o;
        o["seed"] = r.scenario.seed;
        o["scenario"] = r.scenario.describe();
        o["end"] = r.outcome.end;
        o["end_detail"] = r.outcome.endDetail;
        o["results"] = Json::object();
        // A partition without a result is left out, so a reader can tell it from one that reported
        // a number.
        for (const PartitionOutcome& p : r.outcome.partitions)
            if (p.result) o["results"][std::to_string(p.id)] = *p.result;
        o["findings"] = Json::array();
        for (const Finding& f : r.outcome.findings)
            o["findings"].push_back({{"kind", findingKindName(f.kind)}, {"what", f.what}});
        if (!r.error.empty()) o["campaign_error"] = r.error;
        // The replay command, like campaign_error above, appears only where it applies, so readers
        // must treat both keys as optional.
        if (!r.outcome.findings.empty() || !r.error.empty()) o["replay"] = replay(s, r.scenario.seed);
        o["wall_seconds"] = r.outcome.wallSeconds;
        o["modelled_seconds"] = r.outcome.modelledSeconds;
        j["runs"].push_back(o);
    }
    return j;
}

}  // namespace kesi::campaign

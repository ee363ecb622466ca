// Reads the firmware ELF as the boot ROM and the host download tool see it: the one loadable
// segment at 0x00100000, and the symbols for reporting where a run ended.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kesi::board {

// Bad input: no such file, not a 32-bit little-endian ARM ELF, a file cut short, no loadable
// segment at the load address, a symbol or section the host needs missing (checkImageUses),
// data of the image's own tables outside its loaded bytes.
struct ElfError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ElfSymbol {
    std::string name;  // demangled
    std::string rawName;
    uint32_t address = 0;  // Thumb bit cleared
    uint32_t size = 0;
    bool function = false;  // STT_FUNC (or a global code label)
    bool thumb = false;
};

class ElfImage {
public:
    static constexpr uint32_t kLoadAddress = 0x00100000;

    explicit ElfImage(const std::string& path);
    ~ElfImage();
    ElfImage(const ElfImage&) = delete;
    ElfImage& operator=(const ElfImage&) = delete;

    const std::string& path() const { return path_; }
    uint32_t entry() const { return entry_; }
    // The loadable bytes (the segment's file bytes), to be placed at loadAddress(). They are
    // a read-only mapping of the file, which stays open: loadFd() at loadFileOffset() holds
    // them, for a board that maps them copy-on-write instead of copying.
    std::span<const uint8_t> loadBytes() const { return load_; }
    int loadFd() const { return fd_; }
    uint64_t loadFileOffset() const { return loadOffset_; }
    uint32_t loadAddress() const { return kLoadAddress; }

    std::optional<uint32_t> symbol(const std::string& name) const;  // address, Thumb bit cleared
    const ElfSymbol* findSymbol(const std::string& name) const;
    // Name of the function holding `pc`, or "" when none does.
    std::string functionAt(uint32_t pc) const;
    // True when `address` lies in Thumb code by the ELF's mapping symbols.
    bool isThumb(uint32_t address) const;

    struct Section {
        std::string name;
        uint32_t address = 0;
        uint32_t size = 0;
        bool nobits = false;
    };
    const std::vector<Section>& sections() const { return sections_; }
    const Section* section(const std::string& name) const;

private:
    void parse(const std::string& path);

    std::string path_;
    uint32_t entry_ = 0;
    int fd_ = -1;
    void* file_ = nullptr;  // the whole file, mapped read-only
    size_t fileSize_ = 0;
    std::span<const uint8_t> load_;
    uint64_t loadOffset_ = 0;
    std::vector<ElfSymbol> symbols_;
    std::map<std::string, size_t> byName_;
    std::map<uint32_t, size_t> functions_;  // address -> index of the code symbol starting there
    std::map<uint32_t, bool> mapping_;      // $a / $t mapping symbols: address -> thumb
    std::vector<Section> sections_;
};

// A part of the host that looks symbols and sections of the image up by name, and what it looks
// up. Each part declares its own (Board::imageUses, the read-back's, the campaign's hooks).
struct ImageUse {
    std::string who;  // "the console tap", as the refusal names it
    std::vector<std::string> symbols;
    std::vector<std::string> sections;
};

// Throws ElfError naming the first symbol or section the image lacks and who looks it up, and
// how many more are missing: an image without them is refused before a run, not run without
// its console, its cache monitor's hooks or the read-back's data.
void checkImageUses(const ElfImage& elf, const std::vector<ImageUse>& uses);

}  // namespace kesi::board

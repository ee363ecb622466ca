// Reading the firmware ELF: its loadable segment, sections and symbols (libelf).
#include "Elf.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "InputFile.h"

namespace kesi::board {

namespace {

// Names that are not C++ mangled make __cxa_demangle fail, so plain C and assembly names come back
// unchanged. The buffer it returns is allocated with malloc, hence std::free as the deleter.
std::string demangle(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    if (status == 0 && out) {
        std::string s = out.get();
        // Show the routine's name, not its parameter list: the list is the bracket closed by the
        // last ')', which need not be the first '(' ("(anonymous namespace)::f(int)").
        if (size_t close = s.rfind(')'); close != std::string::npos) {
            int depth = 0;
            // Walks back from the last ')' counting nested brackets, so "f(void (*)(int))" is cut
            // at index 1 and gives "f". In "(anonymous namespace)::f(int)" the match is at index
            // 24, which keeps the namespace. Testing i before decrementing lets the loop reach
            // index 0 without wrapping.
            for (size_t i = close + 1; i-- > 0;) {
                if (s[i] == ')') depth++;
                if (s[i] == '(' && --depth == 0) {
                    // A bracket opening at index 0 is part of the name, as in "(anonymous
                    // namespace)::count"; cutting there would leave an empty string.
                    if (i > 0) s.resize(i);
                    break;
                }
            }
        }
        return s;
    }
    return name;
}

// Ends the libelf descriptor on every way out of parse, including its many throws. elf_end leaves
// an image given to elf_memory alone, so the mapping stays valid afterwards.
struct ElfHandle {
    Elf* elf = nullptr;
    ~ElfHandle() {
        if (elf) elf_end(elf);
    }
};

}  // namespace

// libelf requires elf_version before its other calls. After that come the descriptor, the mapping
// and the parse, and each step that fails releases what the earlier ones acquired.
ElfImage::ElfImage(const std::string& path) : path_(path) {
    if (elf_version(EV_CURRENT) == EV_NONE) throw ElfError("libelf initialisation failed");
    // The file is mapped, not read: a board maps the loadable bytes copy-on-write, and only
    // the pages something reads become resident.
    // The one reader opens it: a FIFO, a device or a directory is refused, never waited on.
    try {
        hostio::InputFile in(path);
        // mmap refuses a length of zero, so an empty file is reported here for what it is.
        if (in.size() == 0) throw ElfError(path + ": not an ELF file");
        fileSize_ = static_cast<size_t>(in.size());
        // `in` goes out of scope with this block; the duplicate is the image's own descriptor,
        // held until the destructor closes it.
        fd_ = ::fcntl(in.fd(), F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) throw ElfError(path + ": cannot be read");
    } catch (const hostio::FileError& e) {
        throw ElfError(e.what());
    }
    file_ = mmap(nullptr, fileSize_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (file_ == MAP_FAILED) {
        file_ = nullptr;
        close(fd_);
        throw ElfError(path + ": cannot be mapped");
    }
    // The destructor does not run for an object whose constructor throws, so the mapping and the
    // descriptor are released by hand here.
    try {
        parse(path);
    } catch (...) {
        munmap(file_, fileSize_);
        close(fd_);
        throw;
    }
}

// load_ points into this mapping, so no span taken from it may be used once the image is gone.
ElfImage::~ElfImage() {
    munmap(file_, fileSize_);
    close(fd_);
}

// Checks the raw identification bytes first, then the program headers, the sections and the
// symbols, and indexes functions by address last, when symbols_ is complete. Any failure throws
// ElfError, and the constructor cleans up.
void ElfImage::parse(const std::string& path) {
    const auto* ident = static_cast<const unsigned char*>(file_);
    if (fileSize_ < SELFMAG || std::memcmp(ident, ELFMAG, SELFMAG) != 0) throw ElfError(path + ": not an ELF file");
    const std::string size = std::to_string(fileSize_) + " bytes";
    // Past this check the identification bytes can be indexed directly, since they lie inside the
    // header.
    if (fileSize_ < sizeof(Elf32_Ehdr))
        throw ElfError(path + ": cut short: " + size + ", less than an ELF header (" +
                       std::to_string(sizeof(Elf32_Ehdr)) + " bytes)");
    // libelf refuses these identification bytes without saying which: each is named here.
    auto identByte = [&](int at, const char* field, const char* expected) {
        char value[8];
        snprintf(value, sizeof value, "0x%02X", ident[at]);
        return ElfError(path + ": its " + field + " byte (e_ident[" + std::to_string(at) + "]) reads " + value + ", " +
                        expected);
    };
    if (ident[EI_CLASS] != ELFCLASS32 && ident[EI_CLASS] != ELFCLASS64)
        throw identByte(EI_CLASS, "class", "which names no ELF class (1: 32-bit, 2: 64-bit)");
    if (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB)
        throw identByte(EI_DATA, "data", "which names no byte order (1: little-endian, 2: big-endian)");
    if (ident[EI_VERSION] != EV_CURRENT) throw identByte(EI_VERSION, "version", "not 1, the only ELF version");
    // A 64-bit or big-endian file is well formed and passes the tests above; it is refused here as
    // the wrong kind, not as damaged.
    if (ident[EI_CLASS] != ELFCLASS32 || ident[EI_DATA] != ELFDATA2LSB)
        throw ElfError(path + ": not a 32-bit little-endian ARM ELF");

    ElfHandle h;
    h.elf = elf_memory(static_cast<char*>(file_), fileSize_);
    if (!h.elf || elf_kind(h.elf) != ELF_K_ELF) throw ElfError(path + ": unreadable ELF file: " + elf_errmsg(-1));
    GElf_Ehdr eh;
    if (!gelf_getehdr(h.elf, &eh)) throw ElfError(path + ": unreadable ELF header: " + elf_errmsg(-1));
    if (eh.e_machine != EM_ARM) throw ElfError(path + ": not a 32-bit little-endian ARM ELF");
    entry_ = static_cast<uint32_t>(eh.e_entry);
    // A file cut short loses its section headers first (they come last), then its symbols, its
    // loadable bytes and its program headers: each is named, not read past the end.
    auto pastTheEnd = [&](uint64_t offset, uint64_t length) {
        // Subtracts instead of adding, so a huge length cannot wrap round. In a 1000-byte file,
        // offset 900 with length 200 fails because 200 > 100, while offset 1000 with length 0
        // still passes.
        return offset > fileSize_ || length > fileSize_ - offset;
    };
    auto libelfError = [&](const std::string& what) {
        return ElfError(path + ": " + what + ": " + elf_errmsg(-1) + " (a file cut short?)");
    };
    if (pastTheEnd(eh.e_phoff, uint64_t{eh.e_phnum} * eh.e_phentsize))
        throw ElfError(path + ": cut short: its program headers end past its " + size);

    size_t nph = 0;
    if (elf_getphdrnum(h.elf, &nph) != 0) throw libelfError("unreadable program headers");
    bool found = false;
    for (size_t i = 0; i < nph; i++) {
        GElf_Phdr ph;
        if (!gelf_getphdr(h.elf, static_cast<int>(i), &ph)) throw libelfError("unreadable program header");
        // The segment is chosen by its virtual address; with several matches the last one stays,
        // as the loop does not stop at the first.
        if (ph.p_type != PT_LOAD || ph.p_vaddr != kLoadAddress) continue;
        if (pastTheEnd(ph.p_offset, ph.p_filesz))
            throw ElfError(path + ": cut short: its loadable segment ends past its " + size);
        // A view into the mapping, not a copy. It covers the bytes stored in the file only; a
        // zero-filled tail, where p_memsz exceeds p_filesz, is not part of it.
        load_ = std::span<const uint8_t>(static_cast<const uint8_t*>(file_) + ph.p_offset, ph.p_filesz);
        loadOffset_ = ph.p_offset;
        found = true;
    }
    if (!found) throw ElfError(path + ": no loadable segment at 0x00100000");

    if (pastTheEnd(eh.e_shoff, uint64_t{eh.e_shnum} * eh.e_shentsize))
        throw ElfError(path + ": cut short: its section headers end past its " + size);
    // Asked of libelf because the 16-bit header fields cannot hold large values; it resolves the
    // extended numbering. A file without any section also fails the next test, since 0 >= 0.
    size_t shnum = 0, shstrndx = 0;
    if (elf_getshdrnum(h.elf, &shnum) != 0) throw libelfError("unreadable section headers");
    if (elf_getshdrstrndx(h.elf, &shstrndx) != 0) throw libelfError("unreadable section name table");
    if (shstrndx >= shnum)
        throw ElfError(path + ": its section name table (e_shstrndx " + std::to_string(shstrndx) + ") is past its " +
                       std::to_string(shnum) + " sections: no section has a name, and the board looks up .text");
    for (Elf_Scn* scn = elf_nextscn(h.elf, nullptr); scn; scn = elf_nextscn(h.elf, scn)) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh)) throw libelfError("unreadable section header");
        const char* sectionName = elf_strptr(h.elf, shstrndx, sh.sh_name);
        const std::string section = sectionName ? sectionName : "";
        // A NOBITS section such as .bss takes no room in the file, so its size says nothing about
        // where the file should end.
        if (sh.sh_type != SHT_NOBITS && pastTheEnd(sh.sh_offset, sh.sh_size))
            throw ElfError(path + ": cut short: its section " + section + " ends past its " + size);
        // Only sections that occupy memory at run time are kept, so section() does not find symbol
        // tables or debug data.
        if (sh.sh_flags & SHF_ALLOC) {
            sections_.push_back({section, static_cast<uint32_t>(sh.sh_addr), static_cast<uint32_t>(sh.sh_size),
                                 sh.sh_type == SHT_NOBITS});
        }
        if (sh.sh_type != SHT_SYMTAB) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data) throw libelfError("unreadable symbol table");
        // An entry size of zero would divide by zero; such a table counts as empty.
        size_t count = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
        for (size_t i = 0; i < count; i++) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
            const char* nm = elf_strptr(h.elf, sh.sh_link, sym.st_name);
            if (!nm || !*nm) continue;
            std::string raw = nm;
            uint32_t value = static_cast<uint32_t>(sym.st_value);
            // ARM mapping symbols mark where a kind of code starts: $a ARM, $t Thumb, $d data,
            // with an optional suffix as in "$t.3". Each entry in mapping_ holds from its address
            // up to the next one.
            if (raw == "$a" || raw.rfind("$a.", 0) == 0) {
                mapping_[value] = false;
                continue;
            }
            if (raw == "$t" || raw.rfind("$t.", 0) == 0) {
                mapping_[value] = true;
                continue;
            }
            // Data ends the code before it: memory above the last Thumb routine is not Thumb.
            if (raw == "$d" || raw.rfind("$d.", 0) == 0) {
                // emplace leaves an existing entry alone, whereas $a and $t overwrite. If $d and
                // $t share an address, Thumb therefore wins in either order.
                mapping_.emplace(value, false);
                continue;
            }
            if (raw[0] == '$') continue;
            int type = GELF_ST_TYPE(sym.st_info);
            int bind = GELF_ST_BIND(sym.st_info);
            if (type == STT_SECTION || type == STT_FILE) continue;
            ElfSymbol s;
            s.rawName = raw;
            s.name = demangle(raw);
            // Bit 0 of a function's value is the Thumb flag, not part of the address: 0x00100101
            // gives thumb and address 0x00100100. Other symbols keep their value whole.
            s.thumb = type == STT_FUNC && (value & 1);
            s.address = type == STT_FUNC ? (value & ~1u) : value;
            s.size = static_cast<uint32_t>(sym.st_size);
            // Global labels without a type also count, provided they sit in a section; absolute
            // constants and undefined references do not.
            s.function = type == STT_FUNC || (type == STT_NOTYPE && bind == STB_GLOBAL && sym.st_shndx != SHN_ABS &&
                                              sym.st_shndx != SHN_UNDEF);
            // The first definition of a name wins; local duplicates (static helpers) keep theirs.
            if (byName_.count(s.rawName) && bind == STB_LOCAL) {
                // Stored without a name entry: lookups by name still find the earlier symbol, but
                // this one can be found by address.
                symbols_.push_back(std::move(s));
            } else {
                // The index is the size before push_back, so it must be recorded first. A
                // non-local symbol takes over a raw name already present, while a demangled alias
                // is added only if free: "f(int)" and "f(char)" both shorten to "f", and the first
                // keeps it.
                byName_[s.rawName] = symbols_.size();
                if (s.name != s.rawName && !byName_.count(s.name)) byName_[s.name] = symbols_.size();
                symbols_.push_back(std::move(s));
            }
        }
    }
    for (size_t i = 0; i < symbols_.size(); i++) {
        const ElfSymbol& s = symbols_[i];
        if (!s.function) continue;
        auto it = functions_.find(s.address);
        // Prefer a real function over a label at the same address.
        if (it == functions_.end() || (!symbols_[it->second].size && s.size)) functions_[s.address] = i;
    }
}

// For a function the address comes without the Thumb bit; callers that need the mode must get it
// from findSymbol or isThumb.
std::optional<uint32_t> ElfImage::symbol(const std::string& name) const {
    const ElfSymbol* s = findSymbol(name);
    if (!s) return std::nullopt;
    return s->address;
}

// Accepts the raw name or the shortened demangled one. The pointer refers into symbols_, so it
// must not outlive the image.
const ElfSymbol* ElfImage::findSymbol(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &symbols_[it->second];
}

// Takes the nearest function starting at or below pc. With one at 0x00100100 of size 0x20, pc
// 0x00100111 finds it and 0x00100120 gives "". A symbol of size 0 has no known end and covers
// everything up to the next function.
std::string ElfImage::functionAt(uint32_t pc) const {
    pc &= ~1u;
    auto it = functions_.upper_bound(pc);
    if (it == functions_.begin()) return "";
    --it;
    const ElfSymbol& s = symbols_[it->second];
    if (s.size && pc >= s.address + s.size) {
        // Past a sized function: only trust it when nothing else starts before pc.
        return "";
    }
    return s.name;
}

bool ElfImage::isThumb(uint32_t address) const {
    // Past the code the last mapping symbol says nothing (harness code in scratch memory is ARM).
    const Section* text = section(".text");
    if (!text || address < text->address || address - text->address >= text->size) return false;
    // The entry before the first one above `address` is the one in force there; with none before
    // it, the code is taken as ARM.
    auto it = mapping_.upper_bound(address);
    if (it == mapping_.begin()) return false;
    return std::prev(it)->second;
}

// Returns the first section of that name, or null; as only allocated sections are recorded, others
// count as absent.
const ElfImage::Section* ElfImage::section(const std::string& name) const {
    for (const auto& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

// Gathers all missing names before throwing, so a single error covers every part's needs. It
// returns quietly when everything is found.
void checkImageUses(const ElfImage& elf, const std::vector<ImageUse>& uses) {
    // Each missing name once, in the order first declared, with every part that looks it up.
    struct Missing {
        std::string what;  // "symbol main", "section .text"
        std::vector<std::string> who;
    };
    std::vector<Missing> missing;
    auto note = [&](const std::string& what, const std::string& who) {
        auto m = std::find_if(missing.begin(), missing.end(), [&](const Missing& x) { return x.what == what; });
        // insert may move the vector's storage, so `m` is taken from its result to stay valid for
        // the next line.
        if (m == missing.end()) m = missing.insert(missing.end(), Missing{what, {}});
        if (std::find(m->who.begin(), m->who.end(), who) == m->who.end()) m->who.push_back(who);
    };
    for (const ImageUse& use : uses) {
        for (const std::string& name : use.symbols)
            if (!elf.symbol(name)) note("symbol " + name, use.who);
        for (const std::string& name : use.sections)
            if (!elf.section(name)) note("section " + name, use.who);
    }
    if (missing.empty()) return;
    auto joined = [](const std::vector<std::string>& who) {
        std::string s;
        // Joins as in a sentence: one name stands alone, two give "a and b", three give "a, b and
        // c".
        for (size_t i = 0; i < who.size(); i++) s += (i == 0 ? "" : i + 1 == who.size() ? " and " : ", ") + who[i];
        return s;
    };
    const Missing& first = missing.front();
    std::string text = elf.path() + ": no " + first.what + ", looked up by " + joined(first.who);
    // Only the first missing name is spelled out; the rest become a count of names plus the
    // distinct parts that wanted them, so the message stays one short line.
    if (missing.size() > 1) {
        std::vector<std::string> others;
        for (size_t i = 1; i < missing.size(); i++)
            for (const std::string& who : missing[i].who)
                if (std::find(others.begin(), others.end(), who) == others.end()) others.push_back(who);
        text += ", and " + std::to_string(missing.size() - 1) + " more looked up by " + joined(others);
    }
    // Stripping removes the symbol table but leaves sections such as .text, so the hint is given
    // only when the first missing item is a symbol.
    if (first.what.rfind("symbol ", 0) == 0) text += " (a stripped image?)";
    throw ElfError(text);
}

}  // namespace kesi::board

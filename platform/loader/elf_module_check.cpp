#ifndef _WIN32

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/files.h"
#include "loader/module_file_check.h"

namespace {

// Reads exactly `size` bytes at `offset`; false on a read error or a short file.
bool ReadExactly(int fd, std::uint64_t offset, void* out, std::size_t size) {
  return ReadAt(fd, out, size, offset) == static_cast<long long>(size);
}

template <class Ehdr, class Phdr>
bool ReadElfHeaders(int fd, std::uint64_t fileSize, Ehdr& eh, std::vector<Phdr>& table, std::string& why) {
  if (fileSize < sizeof eh || !ReadExactly(fd, 0, &eh, sizeof eh)) {
    why = "truncated ELF header";
    return false;
  }
  if (eh.e_ident[EI_VERSION] != EV_CURRENT || eh.e_version != EV_CURRENT) {
    why = "unknown ELF version";
    return false;
  }
  if (eh.e_type != ET_DYN) {
    why = "not an ELF shared object";
    return false;
  }
  if (eh.e_ehsize != sizeof(Ehdr) || eh.e_phentsize != sizeof(Phdr) || eh.e_phnum == 0 || eh.e_phnum == PN_XNUM) {
    why = "damaged ELF header";
    return false;
  }
  const std::uint64_t tableSize = std::uint64_t{eh.e_phnum} * sizeof(Phdr);
  if (eh.e_phoff > fileSize || tableSize > fileSize - eh.e_phoff) {
    why = "the program headers lie beyond the end of the file (truncated?)";
    return false;
  }
  table.resize(eh.e_phnum);
  if (!ReadExactly(fd, eh.e_phoff, table.data(), static_cast<std::size_t>(tableSize))) {
    why = "cannot read the program headers";
    return false;
  }
  return true;
}

// A loadable segment: where its bytes lie in the file and where the loader maps them.
struct Load {
  std::uint64_t vaddr, memSize, offset, fileSize;
  bool read, write, exec;
};

// Every loadable segment holds all its bytes in the file: the loader maps a truncated file as it
// is, and touching a page past its end kills the process with SIGBUS.
template <class Phdr>
bool LoadSegments(const std::vector<Phdr>& table, std::uint64_t fileSize, std::vector<Load>& loads, std::string& why) {
  for (const Phdr& ph : table)
    if (ph.p_type == PT_LOAD)
      loads.push_back({ph.p_vaddr, ph.p_memsz, ph.p_offset, ph.p_filesz, (ph.p_flags & PF_R) != 0,
                       (ph.p_flags & PF_W) != 0, (ph.p_flags & PF_X) != 0});
  if (loads.empty()) {
    why = "no loadable segment";
    return false;
  }
  for (std::size_t i = 0; i < loads.size(); ++i) {
    const Load& s = loads[i];
    if (s.offset > fileSize || s.fileSize > fileSize - s.offset) {
      why = "loadable segment " + std::to_string(i) + " ends at byte " +
            (s.offset > ~std::uint64_t{0} - s.fileSize ? std::string("(beyond 2^64)")
                                                       : std::to_string(s.offset + s.fileSize)) +
            ", past the end of the " + std::to_string(fileSize) + "-byte file (truncated?)";
      return false;
    }
    if (s.fileSize > s.memSize) {
      why = "loadable segment " + std::to_string(i) + " holds more bytes than it maps";
      return false;
    }
  }
  return true;
}

// The module as the dynamic loader will have mapped it, read from the file. Addresses are the
// module's own, before the load address is added; only what a loadable segment maps exists.
class MappedImage {
 public:
  MappedImage(int fd, std::vector<Load> loads) : fd_(fd), loads_(std::move(loads)) {}

  // The readable segment whose mapped memory holds [addr, addr + size), or null.
  const Load* Mapped(std::uint64_t addr, std::uint64_t size) const {
    return Find(addr, size, [](const Load& s) { return s.read; });
  }
  bool Writable(std::uint64_t addr, std::uint64_t size) const {
    return Find(addr, size, [](const Load& s) { return s.write; }) != nullptr;
  }
  bool Code(std::uint64_t addr) const {
    return Find(addr, 1, [](const Load& s) { return s.exec; }) != nullptr;
  }
  // Whether the loader may make [addr, addr + size) read-only once it has relocated the module.
  // It protects whole pages, from the one holding addr up to the one holding the end, that one
  // left out, so a linker may pad the region to a page boundary past its writable segment's end
  // (lld does). The region must start in a writable segment and may reach past that segment's
  // end only into the rest of the segment's last page, where no other segment lies: so no page
  // protected past the segment's end holds anything else.
  bool ReadOnlyAfterRelocation(std::uint64_t addr, std::uint64_t size, std::uint64_t page) const {
    if (Writable(addr, size)) return true;
    if (size > std::uint64_t{~ElfW(Addr){0}} - addr) return false;
    const std::uint64_t end = addr + size;
    for (const Load& s : loads_) {
      if (!s.write || addr < s.vaddr || addr - s.vaddr >= s.memSize) continue;
      const std::uint64_t segmentEnd = s.vaddr + s.memSize;
      const std::uint64_t pageEnd = (segmentEnd + (page - 1)) & ~(page - 1);
      if (pageEnd < segmentEnd || end > pageEnd) return false;
      for (const Load& other : loads_)
        if (&other != &s && other.vaddr < end && other.vaddr + other.memSize > segmentEnd) return false;
      return true;
    }
    return false;
  }
  // Reads [addr, addr + size) from the file bytes a segment maps there; false when any of it lies
  // elsewhere: outside the image, or in memory the loader only zeroes.
  bool Read(std::uint64_t addr, std::uint64_t size, void* out) const {
    const Load* s = FileBacked(addr);
    return s && size <= s->fileSize - (addr - s->vaddr) &&
           ReadExactly(fd_, s->offset + (addr - s->vaddr), out, static_cast<std::size_t>(size));
  }
  bool FileBytes(std::uint64_t addr, std::uint64_t size) const {
    const Load* s = FileBacked(addr);
    return s && size <= s->fileSize - (addr - s->vaddr);
  }
  template <class T>
  bool Read(std::uint64_t addr, T& out) const {
    return Read(addr, sizeof out, &out);
  }
  template <class T>
  bool ReadArray(std::uint64_t addr, std::uint64_t count, std::vector<T>& out) const {
    out.clear();
    if (count == 0) return Mapped(addr, 0) != nullptr;
    if (count > ~std::uint64_t{0} / sizeof(T)) return false;
    const Load* s = FileBacked(addr);
    if (!s || count * sizeof(T) > s->fileSize - (addr - s->vaddr)) return false;
    out.resize(static_cast<std::size_t>(count));
    return Read(addr, count * sizeof(T), out.data());
  }
  // Up to `most` entries from `addr` on, as many as the file bytes there hold.
  template <class T>
  bool ReadSome(std::uint64_t addr, std::uint64_t most, std::vector<T>& out) const {
    const Load* s = FileBacked(addr);
    if (!s) return false;
    return ReadArray(addr, std::min<std::uint64_t>(most, (s->fileSize - (addr - s->vaddr)) / sizeof(T)), out) &&
           !out.empty();
  }

 private:
  template <class Kind>
  const Load* Find(std::uint64_t addr, std::uint64_t size, Kind kind) const {
    for (const Load& s : loads_)
      if (kind(s) && addr >= s.vaddr && size <= s.memSize && addr - s.vaddr <= s.memSize - size) return &s;
    return nullptr;
  }
  const Load* FileBacked(std::uint64_t addr) const {
    for (const Load& s : loads_)
      if (s.read && addr >= s.vaddr && addr - s.vaddr < s.fileSize) return &s;
    return nullptr;
  }
  int fd_;
  std::vector<Load> loads_;
};

bool PowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The page size the loader rounds to: this process's, as the module is loaded into it.
std::uint64_t PageSize() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 && PowerOfTwo(static_cast<std::uint64_t>(page)) ? static_cast<std::uint64_t>(page) : 4096;
}

#if defined(__x86_64__)
constexpr unsigned kRelative = R_X86_64_RELATIVE, kIRelative = R_X86_64_IRELATIVE, kCopy = R_X86_64_COPY,
                   kNone = R_X86_64_NONE, kTlsDesc = R_X86_64_TLSDESC, kGotEntry = R_X86_64_GLOB_DAT,
                   kPltEntry = R_X86_64_JUMP_SLOT;
constexpr bool kRelInPlt = false;  // the loader applies only RELA tables
bool ThreadLocal(unsigned type) {
  return type == R_X86_64_DTPMOD64 || type == R_X86_64_DTPOFF64 || type == R_X86_64_TPOFF64 || type == R_X86_64_TLSDESC;
}
#elif defined(__i386__)
constexpr unsigned kRelative = R_386_RELATIVE, kIRelative = R_386_IRELATIVE, kCopy = R_386_COPY, kNone = R_386_NONE,
                   kTlsDesc = R_386_TLS_DESC, kGotEntry = R_386_GLOB_DAT, kPltEntry = R_386_JMP_SLOT;
constexpr bool kRelInPlt = true;
bool ThreadLocal(unsigned type) {
  return type == R_386_TLS_DTPMOD32 || type == R_386_TLS_DTPOFF32 || type == R_386_TLS_TPOFF ||
         type == R_386_TLS_TPOFF32 || type == R_386_TLS_DESC;
}
#else
#error "the module check knows the relocations of x86-64 and i386 only"
#endif

using Word = ElfW(Word);
using Dyn = ElfW(Dyn);
using Sym = ElfW(Sym);
using Tag = decltype(Dyn{}.d_tag);
constexpr std::uint64_t kWord = sizeof(ElfW(Addr));

// A relocation: its table and index there, its place, and for the relative kinds the value the
// loader adds the load address to.
struct Relocation {
  const char* table;
  std::size_t index;
  std::uint64_t place;
  unsigned type, symbol;
  std::uint64_t value;
};

// What the dynamic loader follows in a module of this host's class and machine, in its order:
// the program headers it acts on, the dynamic section, the tables that section names (strings,
// hash tables, symbols, versions, relocations) and the routines it runs at load and unload.
class DynamicCheck {
 public:
  DynamicCheck(const MappedImage& image, const std::vector<ElfW(Phdr)>& table) : image_(image), table_(table) {}

  std::string Run() {
    if (ProgramHeaders() && DynamicSection() && Complete() && Strings() && RelocationTables() && Symbols() &&
        Versions() && Relocations() && Routines())
      return std::string();
    return why_;
  }

 private:
  bool Fail(const std::string& why) {
    why_ = why;
    return false;
  }
  bool Has(Tag tag) const { return last_.count(tag) != 0; }
  std::uint64_t Value(Tag tag) const { return last_.at(tag); }
  bool InStrings(std::uint64_t offset) const { return offset < strings_.size(); }
  std::string Name(std::uint64_t offset) const { return std::string(strings_.data() + offset); }
  std::string SymbolName(std::size_t i) const {
    return "symbol " + std::to_string(i) + " (" + Name(symbols_[i].st_name) + ")";
  }

  bool ProgramHeaders() {
    // The loader reserves the span from the first segment's start to the last one's end and maps
    // each segment at its place in it: out of order, a segment lands outside the reservation.
    // Each segment also maps file bytes of its own; only a writable one gets zeroed memory past
    // them (a code or read-only segment cut short would run or read zeros).
    std::uint64_t end = 0, fileEnd = 0;
    int index = 0, dynamics = 0, tls = 0;
    for (const auto& ph : table_) {
      if (ph.p_type != PT_LOAD) continue;
      const std::string which = "loadable segment " + std::to_string(index);
      if (ph.p_memsz > ~ElfW(Addr){0} - ph.p_vaddr || (index > 0 && ph.p_vaddr < end))
        return Fail(which + " overlaps or precedes the one before it");
      if (index > 0 && ph.p_offset < fileEnd) return Fail(which + " maps file bytes that the one before it maps");
      if (!(ph.p_flags & PF_W) && ph.p_filesz != ph.p_memsz)
        return Fail(which + " is read-only but maps more memory than file bytes");
      end = std::uint64_t{ph.p_vaddr} + ph.p_memsz;
      fileEnd = std::uint64_t{ph.p_offset} + ph.p_filesz;
      ++index;
    }
    for (std::size_t i = 0; i < table_.size(); ++i) {
      const auto& ph = table_[i];
      const std::string which = "program header " + std::to_string(i);
      if (ph.p_type != PT_LOAD && ph.p_type != PT_GNU_STACK && ph.p_filesz != 0 && !Agree(ph))
        return Fail(which + " gives a file offset that does not match its address");
      switch (ph.p_type) {
        case PT_DYNAMIC:
          ++dynamics;
          dynamic_ = ph;
          break;
        case PT_PHDR: {
          // The loader hands this copy of the table to whoever walks the module's headers (the
          // unwinder among them): it must be the table itself.
          std::vector<ElfW(Phdr)> copy;
          if (ph.p_filesz < table_.size() * sizeof(ElfW(Phdr)) || !image_.ReadArray(ph.p_vaddr, table_.size(), copy) ||
              std::memcmp(copy.data(), table_.data(), table_.size() * sizeof(ElfW(Phdr))) != 0)
            return Fail(which + " places the program header table where it is not");
          break;
        }
        case PT_TLS:
          ++tls;
          threadLocalData_ = ph.p_memsz != 0;
          if (ph.p_filesz > ph.p_memsz || (ph.p_align > 1 && !PowerOfTwo(ph.p_align)) ||
              !image_.Mapped(ph.p_vaddr, ph.p_filesz))
            return Fail(which + " (thread-local data) lies outside the loadable segments");
          break;
        case PT_NOTE:
        case PT_GNU_PROPERTY:
        case PT_GNU_EH_FRAME:
          if (!image_.Mapped(ph.p_vaddr, ph.p_memsz)) return Fail(which + " lies outside the loadable segments");
          break;
        case PT_GNU_RELRO:
          if (!image_.ReadOnlyAfterRelocation(ph.p_vaddr, ph.p_memsz, PageSize()))
            return Fail(which + " (made read-only after relocation) lies outside the writable segments");
          break;
        default:
          break;
      }
    }
    if (dynamics != 1) return Fail(dynamics == 0 ? "no dynamic section" : "more than one dynamic section");
    if (tls > 1) return Fail("more than one thread-local segment");
    return true;
  }

  // Whether the file bytes a loadable segment maps at the header's address are those at its offset.
  bool Agree(const ElfW(Phdr) & ph) const {
    for (const auto& load : table_)
      if (load.p_type == PT_LOAD && ph.p_vaddr >= load.p_vaddr && ph.p_vaddr - load.p_vaddr < load.p_filesz)
        return ph.p_offset == load.p_offset + (ph.p_vaddr - load.p_vaddr);
    return false;
  }

  bool DynamicSection() {
    std::vector<Dyn> entries;
    if (dynamic_.p_filesz < sizeof(Dyn) ||
        !image_.ReadArray(dynamic_.p_vaddr, dynamic_.p_filesz / sizeof(Dyn), entries))
      return Fail("the dynamic section lies outside the file's loadable bytes");
    // The loader writes the load address into the section's pointers unless it is marked read-only.
    if ((dynamic_.p_flags & PF_W) && !image_.Writable(dynamic_.p_vaddr, entries.size() * sizeof(Dyn)))
      return Fail("the dynamic section is marked writable but lies in a read-only segment");
    std::size_t i = 0;
    for (; i < entries.size() && entries[i].d_tag != DT_NULL; ++i) {
      const Tag tag = entries[i].d_tag;
      const std::uint64_t value = entries[i].d_un.d_val;
      last_[tag] = value;  // the loader keeps the last of each
      if (tag == DT_NEEDED || tag == DT_SONAME || tag == DT_RPATH || tag == DT_RUNPATH || tag == DT_AUXILIARY ||
          tag == DT_FILTER)
        names_.push_back({i, tag, value});
    }
    // The loader reads entries until the terminator, wherever that is.
    if (i == entries.size()) return Fail("the dynamic section has no terminating entry");
    textRelocations_ = Has(DT_TEXTREL) || (Has(DT_FLAGS) && (Value(DT_FLAGS) & DF_TEXTREL));
    return true;
  }

  // Entries that work only together: the loader reads one and takes the other for granted, or
  // silently skips what the missing one would have had it do (run the constructors, bind the
  // procedure linkage table, pick symbol versions).
  bool Complete() {
    if (!Has(DT_STRTAB) || !Has(DT_SYMTAB)) return Fail("the dynamic section names no string or symbol table");
    struct Together {
      Tag address, size;
      const char* what;
      bool counted;  // a size of 0 leaves out what the loader would have done
    };
    const Together kTogether[] = {
        {DT_STRTAB, DT_STRSZ, "string table", false},
        // Linkers write these for an empty input section; the loader then calls nothing.
        {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, "initialisation array", false},
        {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, "termination array", false},
        {DT_JMPREL, DT_PLTRELSZ, "PLT relocations", true},
        {DT_JMPREL, DT_PLTREL, "PLT relocations", false},
        {DT_RELA, DT_RELASZ, "relocations", true},
        {DT_RELA, DT_RELAENT, "relocations", false},
        {DT_REL, DT_RELSZ, "relocations", true},
        {DT_REL, DT_RELENT, "relocations", false},
        {DT_RELR, DT_RELRSZ, "relative relocations", true},
        {DT_RELR, DT_RELRENT, "relative relocations", false},
        {DT_VERNEED, DT_VERNEEDNUM, "version needs", true},
        {DT_VERDEF, DT_VERDEFNUM, "version definitions", true},
    };
    for (const Together& t : kTogether) {
      if (Has(t.address) != Has(t.size))
        return Fail(std::string("the dynamic section gives only part of the ") + t.what + " (address, size, kind)");
      if (t.counted && Has(t.size) && Value(t.size) == 0)
        return Fail(std::string("the dynamic section gives empty ") + t.what);
    }
    if (Has(DT_VERSYM) != (Has(DT_VERNEED) || Has(DT_VERDEF)))
      return Fail("symbol versions without version records, or version records without symbol versions");
    return true;
  }

  bool Strings() {
    if (!image_.ReadArray(Value(DT_STRTAB), Value(DT_STRSZ), strings_))
      return Fail("the string table lies outside the file's loadable bytes");
    if (!strings_.empty() && strings_.back() != '\0') return Fail("the string table does not end with a NUL");
    for (const auto& [entry, tag, offset] : names_)
      if (!InStrings(offset))
        return Fail("dynamic entry " + std::to_string(entry) + " names a string outside the string table");
    for (const auto& [entry, tag, offset] : names_)
      if (tag == DT_NEEDED) needed_.insert(Name(offset));
    return true;
  }

  // The number of symbols: the loader knows the table's end only from the hash tables.
  bool Symbols() {
    std::uint64_t count = 0;
    if (Has(DT_GNU_HASH) && !GnuHash(count)) return false;
    if (Has(DT_HASH) && !SysvHash(count)) return false;
    if (!Has(DT_GNU_HASH) && !Has(DT_HASH)) return Fail("a symbol table without a hash table");
    // Symbols that only relocations use may lie past those the GNU hash table reaches.
    const Relocation* furthest = nullptr;
    for (const Relocation& r : relocations_)
      if (r.type != kNone && r.symbol >= count && (!furthest || r.symbol > furthest->symbol)) furthest = &r;
    if (furthest) {
      std::vector<Sym> past;
      if (Has(DT_HASH) || !image_.ReadArray(Value(DT_SYMTAB) + std::uint64_t{furthest->symbol} * sizeof(Sym), 1, past))
        return Fail(std::string(furthest->table) + " " + std::to_string(furthest->index) + " names symbol " +
                    std::to_string(furthest->symbol) + ", beyond the symbol table");
      count = std::uint64_t{furthest->symbol} + 1;
    }
    if (Has(DT_SYMENT) && Value(DT_SYMENT) != sizeof(Sym))
      return Fail("the symbol table's entries are not " + std::to_string(sizeof(Sym)) + " bytes");
    if (!image_.ReadArray(Value(DT_SYMTAB), count, symbols_))
      return Fail("the symbol table lies outside the file's loadable bytes");
    for (std::size_t i = 0; i < symbols_.size(); ++i) {
      const Sym& s = symbols_[i];
      if (!InStrings(s.st_name)) return Fail("symbol " + std::to_string(i) + "'s name lies outside the string table");
      if (s.st_shndx == SHN_UNDEF) continue;
      const unsigned type = ELF64_ST_TYPE(s.st_info);
      const bool function = type == STT_FUNC || type == STT_GNU_IFUNC;
      if (type == STT_TLS) continue;  // an offset in the thread-local block, not an address
      if (s.st_shndx == SHN_ABS) {
        if (function) return Fail(SymbolName(i) + " is a function at a fixed address");
        continue;
      }
      if (function && !image_.Code(s.st_value)) return Fail(SymbolName(i) + " lies outside the module's code");
      if (!function && !image_.Mapped(s.st_value, 0)) return Fail(SymbolName(i) + " lies outside the module");
    }
    return true;
  }

  bool GnuHash(std::uint64_t& count) {
    const std::uint64_t at = Value(DT_GNU_HASH);
    std::vector<std::uint32_t> head;
    if (!image_.ReadArray(at, 4, head)) return Fail("the GNU hash table lies outside the file's loadable bytes");
    const std::uint32_t buckets = head[0], first = head[1], bloomWords = head[2];
    if (buckets == 0) return Fail("the GNU hash table has no buckets");
    // The loader masks with bloomWords - 1, which indexes the filter only for a power of two.
    if (!PowerOfTwo(bloomWords)) return Fail("the GNU hash table's filter size is not a power of two");
    const std::uint64_t bucketsAt = at + 16 + kWord * bloomWords;
    std::vector<std::uint32_t> bucket;
    if (!image_.Mapped(at + 16, kWord * bloomWords) || !image_.ReadArray(bucketsAt, buckets, bucket))
      return Fail("the GNU hash table lies outside the file's loadable bytes");
    std::uint32_t highest = 0;
    for (std::uint32_t b : bucket) {
      if (b != 0 && b < first) return Fail("a GNU hash bucket names a symbol below the hashed ones");
      highest = std::max(highest, b);
    }
    count = first;
    if (highest == 0) return true;
    // The chains are in bucket order; the last bucket's chain ends the table, at an entry whose
    // lowest bit is set. A lookup walks a chain until that bit.
    const std::uint64_t chainsAt = bucketsAt + 4ull * buckets;
    std::uint64_t index = highest;
    for (;;) {
      std::vector<std::uint32_t> chain;
      if (!image_.ReadSome(chainsAt + 4 * (index - first), 1024, chain))
        return Fail("a GNU hash chain runs outside the file's loadable bytes");
      const auto endBit = std::find_if(chain.begin(), chain.end(), [](std::uint32_t h) { return (h & 1) != 0; });
      index += static_cast<std::uint64_t>(endBit - chain.begin());
      if (endBit != chain.end()) break;
    }
    count = index + 1;
    return true;
  }

  bool SysvHash(std::uint64_t& count) {
    const std::uint64_t at = Value(DT_HASH);
    std::vector<Word> head, table;
    if (!image_.ReadArray(at, 2, head) || !image_.ReadArray(at + 8, std::uint64_t{head[0]} + head[1], table))
      return Fail("the symbol hash table lies outside the file's loadable bytes");
    const Word buckets = head[0], chains = head[1];
    if (buckets == 0) return Fail("the symbol hash table has no buckets");
    // Every symbol sits on one chain: a chain that meets a symbol twice would send a lookup round
    // for ever.
    std::vector<bool> seen(chains);
    for (Word b = 0; b < buckets; ++b)
      for (Word s = table[b]; s != STN_UNDEF; s = table[buckets + s]) {
        if (s >= chains) return Fail("the symbol hash table names a symbol beyond its chains");
        if (seen[s]) return Fail("the symbol hash table's chains cross or loop");
        seen[s] = true;
      }
    count = std::max<std::uint64_t>(count, chains);
    return true;
  }

  // Version records: the loader looks each needed version up in the library it names and indexes
  // its table of versions by every symbol's version number.
  bool Versions() {
    unsigned highest = 0;
    if (Has(DT_VERNEED)) {
      const std::uint64_t most = Has(DT_VERNEEDNUM) ? Value(DT_VERNEEDNUM) : ~std::uint64_t{0};
      std::uint64_t at = Value(DT_VERNEED);
      for (std::uint64_t n = 0;; ++n) {
        ElfW(Verneed) need;
        if (n == most) return Fail("more version needs than the dynamic section counts");
        if (!image_.Read(at, need)) return Fail("the version needs lie outside the file's loadable bytes");
        if (need.vn_version != 1) return Fail("a version need of unknown version " + std::to_string(need.vn_version));
        if (!InStrings(need.vn_file)) return Fail("a version need's library name lies outside the string table");
        // The loader asserts that the library is among those it loaded for the module.
        if (!needed_.count(Name(need.vn_file)))
          return Fail("a version need names " + Name(need.vn_file) + ", which the module does not need");
        std::uint64_t auxAt = at + need.vn_aux;
        for (unsigned k = 0;; ++k) {
          ElfW(Vernaux) aux;
          if (k == need.vn_cnt) return Fail("more needed versions than the version need counts");
          if (!image_.Read(auxAt, aux)) return Fail("a needed version lies outside the file's loadable bytes");
          if (!InStrings(aux.vna_name)) return Fail("a needed version's name lies outside the string table");
          highest = std::max<unsigned>(highest, aux.vna_other & 0x7fff);
          if (aux.vna_next == 0) break;
          auxAt += aux.vna_next;
        }
        if (need.vn_next == 0) break;
        at += need.vn_next;
      }
    }
    if (Has(DT_VERDEF)) {
      const std::uint64_t most = Has(DT_VERDEFNUM) ? Value(DT_VERDEFNUM) : ~std::uint64_t{0};
      std::uint64_t at = Value(DT_VERDEF);
      for (std::uint64_t n = 0;; ++n) {
        ElfW(Verdef) def;
        ElfW(Verdaux) aux;
        if (n == most) return Fail("more version definitions than the dynamic section counts");
        if (!image_.Read(at, def)) return Fail("the version definitions lie outside the file's loadable bytes");
        if (def.vd_version != 1)
          return Fail("a version definition of unknown version " + std::to_string(def.vd_version));
        if (!image_.Read(at + def.vd_aux, aux) || !InStrings(aux.vda_name))
          return Fail("a version definition's name lies outside the string table");
        highest = std::max<unsigned>(highest, def.vd_ndx & 0x7fff);
        if (def.vd_next == 0) break;
        at += def.vd_next;
      }
    }
    if (Has(DT_VERSYM)) {
      // The loader makes its table of versions only when some record has a number above 0.
      if (highest == 0) return Fail("no version record has a number above 0");
      std::vector<ElfW(Half)> versions;
      if (!image_.ReadArray(Value(DT_VERSYM), symbols_.size(), versions))
        return Fail("the symbol version table lies outside the file's loadable bytes");
      for (std::size_t i = 0; i < versions.size(); ++i)
        if ((versions[i] & 0x7fff) > highest)
          return Fail("symbol " + std::to_string(i) + "'s version " + std::to_string(versions[i] & 0x7fff) +
                      " has no version record");
    }
    return true;
  }

  // The relocation tables, read before the symbols: with a GNU hash table only the relocations
  // tell how far the symbol table reaches.
  bool RelocationTables() {
    // The loader asserts on these entry sizes and kinds rather than refusing the module.
    if ((Has(DT_RELAENT) && Value(DT_RELAENT) != sizeof(ElfW(Rela))) ||
        (Has(DT_RELENT) && Value(DT_RELENT) != sizeof(ElfW(Rel))) || (Has(DT_RELRENT) && Value(DT_RELRENT) != kWord))
      return Fail("a relocation table's entry size is wrong");
    if (Has(DT_PLTREL) && Value(DT_PLTREL) != DT_RELA && !(kRelInPlt && Value(DT_PLTREL) == DT_REL))
      return Fail("the PLT relocations are of an unknown kind");
    // The loader applies the procedure linkage table's relocations after the others, or with them
    // where they end that table; a table that reaches into another one applies entries out of step.
    struct Range {
      Tag address, size;
    };
    const Range kRanges[] = {{DT_RELA, DT_RELASZ}, {DT_REL, DT_RELSZ}, {DT_JMPREL, DT_PLTRELSZ}, {DT_RELR, DT_RELRSZ}};
    for (const Range& a : kRanges)
      for (const Range& b : kRanges) {
        if (&a >= &b || !Has(a.address) || !Has(b.address)) continue;
        const std::uint64_t aStart = Value(a.address), aSize = Value(a.size), bStart = Value(b.address),
                            bSize = Value(b.size);
        const bool apart = aStart >= bStart ? aStart - bStart >= bSize : bStart - aStart >= aSize;
        const bool endsIt = b.address == DT_JMPREL && bStart >= aStart && bStart - aStart <= aSize &&
                            aSize - (bStart - aStart) == bSize;
        if (!apart && !endsIt) return Fail("two relocation tables overlap");
      }
    const char* const kTable = "relocation";
    if (Has(DT_RELA) &&
        !Table<ElfW(Rela)>(kTable, Value(DT_RELA), Value(DT_RELASZ), Has(DT_RELACOUNT) ? Value(DT_RELACOUNT) : 0))
      return false;
    if (Has(DT_REL) &&
        !Table<ElfW(Rel)>(kTable, Value(DT_REL), Value(DT_RELSZ), Has(DT_RELCOUNT) ? Value(DT_RELCOUNT) : 0))
      return false;
    if (Has(DT_JMPREL)) {
      const char* const kPlt = "PLT relocation";
      if (Value(DT_PLTREL) == DT_RELA ? !Table<ElfW(Rela)>(kPlt, Value(DT_JMPREL), Value(DT_PLTRELSZ), 0)
                                      : !Table<ElfW(Rel)>(kPlt, Value(DT_JMPREL), Value(DT_PLTRELSZ), 0))
        return false;
    }
    return true;
  }

  template <class R>
  bool Table(const char* name, std::uint64_t at, std::uint64_t size, std::uint64_t relativeCount) {
    std::vector<R> entries;
    if (size % sizeof(R) != 0 || !image_.ReadArray(at, size / sizeof(R), entries))
      return Fail(std::string("the ") + name + "s lie outside the file's loadable bytes");
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const R& r = entries[i];
#if __ELF_NATIVE_CLASS == 64
      const unsigned type = ELF64_R_TYPE(r.r_info), symbol = ELF64_R_SYM(r.r_info);
#else
      const unsigned type = ELF32_R_TYPE(r.r_info), symbol = ELF32_R_SYM(r.r_info);
#endif
      std::uint64_t addend;
      if constexpr (sizeof(R) == sizeof(ElfW(Rela)))
        addend = static_cast<ElfW(Addr)>(r.r_addend);
      else
        addend = InPlace(r.r_offset);
      // The loader takes the counted first entries as relative without looking at their kind.
      if (i < relativeCount && type != kRelative)
        return Fail(std::string(name) + " " + std::to_string(i) + " is counted as relative but is not");
      relocations_.push_back({name, i, r.r_offset, type, symbol, addend});
    }
    return true;
  }

  bool Relocations() {
    for (const Relocation& r : relocations_) {
      const std::string what = std::string(r.table) + " " + std::to_string(r.index);
      if (r.type == kNone) continue;
      if (!Place(what, r.place, r.type == kTlsDesc ? 2 * kWord : kWord)) return false;
      if ((r.type == kGotEntry || r.type == kPltEntry) && r.place % kWord != 0)
        return Fail(what + " fills an entry of the global offset table that is not word-aligned");
      if (r.type == kCopy) return Fail(what + " is a copy relocation, which a shared object cannot have");
      // The loader finds a thread-local symbol's block through the module that defines it: one
      // without thread-local data has none (and the loader divides by its alignment of 0).
      // gold names the module's own thread-local data by its section's symbol, which the loader
      // binds to the module itself, as it does a relocation without a symbol.
      const Sym* const sym = r.symbol != 0 ? &symbols_[r.symbol] : nullptr;
      const bool ownSection = sym && ELF64_ST_TYPE(sym->st_info) == STT_SECTION &&
                              ELF64_ST_BIND(sym->st_info) == STB_LOCAL && sym->st_shndx != SHN_UNDEF;
      if (sym && !(ownSection && ThreadLocal(r.type)) && ThreadLocal(r.type) != (ELF64_ST_TYPE(sym->st_info) == STT_TLS))
        return Fail(what + " mixes thread-local and ordinary kinds of relocation and symbol");
      if ((!sym || ownSection) && ThreadLocal(r.type) && !threadLocalData_)
        return Fail(what + " is thread-local, but the module has no thread-local data");
      // The loader calls the resolver an indirect relocation names.
      if (r.type == kIRelative && !image_.Code(r.value))
        return Fail(what + " calls a resolver outside the module's code");
      placed_[r.place] = r;
    }
    return !Has(DT_RELR) || RelativeTable();
  }

  // Where a relocation writes: the file's bytes of a writable segment (of any, where the module
  // asks for its code to be relocated). Zeroed memory is never relocated, so a place there or
  // outside the image means the entry is damaged.
  bool Place(const std::string& what, std::uint64_t place, std::uint64_t size) {
    if ((textRelocations_ || image_.Writable(place, size)) && image_.FileBytes(place, size)) return true;
    return Fail(what + " writes outside the writable segments' file bytes");
  }

  // What a relative relocation of a REL table adds the load address to: the word at its place.
  std::uint64_t InPlace(std::uint64_t place) const {
    ElfW(Addr) word = 0;
    return image_.Read(place, word) ? word : 0;
  }

  bool RelativeTable() {
    std::vector<ElfW(Addr)> entries;
    if (Value(DT_RELRSZ) % kWord != 0 || !image_.ReadArray(Value(DT_RELR), Value(DT_RELRSZ) / kWord, entries))
      return Fail("the relative relocations lie outside the file's loadable bytes");
    std::uint64_t next = 0;
    bool started = false;
    auto relocate = [&](std::uint64_t place, std::size_t i) {
      if (!Place("relative relocation " + std::to_string(i), place, kWord)) return false;
      placed_[place] = {"relative relocation", i, place, kRelative, 0, InPlace(place)};
      return true;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::uint64_t e = entries[i];
      if ((e & 1) == 0) {
        if (!relocate(e, i)) return false;
        next = e + kWord;
        started = true;
        continue;
      }
      if (!started) return Fail("the relative relocations start with a bitmap, not an address");
      for (unsigned bit = 1; bit < 8 * kWord; ++bit)
        if ((e >> bit) & 1)
          if (!relocate(next + (bit - 1) * kWord, i)) return false;
      next += (8 * kWord - 1) * kWord;
    }
    return true;
  }

  // The loader calls these at load and at unload; each must reach the module's code.
  bool Routines() {
    if (Has(DT_INIT) && !image_.Code(Value(DT_INIT)))
      return Fail("the initialisation routine lies outside the module's code");
    if (Has(DT_FINI) && !image_.Code(Value(DT_FINI)))
      return Fail("the termination routine lies outside the module's code");
    return Array(DT_INIT_ARRAY, DT_INIT_ARRAYSZ, "initialisation") &&
           Array(DT_FINI_ARRAY, DT_FINI_ARRAYSZ, "termination");
  }

  bool Array(Tag tag, Tag sizeTag, const std::string& kind) {
    if (!Has(tag)) return true;
    const std::string name = "the " + kind + " array";
    if (Value(sizeTag) % kWord != 0 || !image_.Mapped(Value(tag), Value(sizeTag)))
      return Fail(name + " lies outside the loadable segments");
    // Each entry is called as the relocations leave it: in a module loaded anywhere, an entry no
    // relocation adjusts holds no address of this load.
    for (std::uint64_t k = 0; k < Value(sizeTag) / kWord; ++k) {
      const auto r = placed_.find(Value(tag) + k * kWord);
      const std::string entry = name + "'s entry " + std::to_string(k);
      if (r == placed_.end()) return Fail(entry + " is not relocated");
      const Relocation& reloc = r->second;
      if (reloc.type == kRelative && !image_.Code(reloc.value)) return Fail(entry + " lies outside the module's code");
    }
    return true;
  }

  const MappedImage& image_;
  const std::vector<ElfW(Phdr)>& table_;
  std::string why_;
  ElfW(Phdr) dynamic_{};
  std::map<Tag, std::uint64_t> last_;
  std::vector<std::tuple<std::size_t, Tag, std::uint64_t>> names_;  // entry, kind, string
  bool textRelocations_ = false, threadLocalData_ = false;
  std::vector<char> strings_;
  std::set<std::string> needed_;
  std::vector<Sym> symbols_;
  std::vector<Relocation> relocations_;
  std::map<std::uint64_t, Relocation> placed_;
};

template <class Ehdr, class Phdr>
std::string CheckClass(int fd, std::uint64_t fileSize, const char* bits) {
  Ehdr eh;
  std::vector<Phdr> table;
  std::vector<Load> loads;
  std::string why;
  if (!ReadElfHeaders(fd, fileSize, eh, table, why) || !LoadSegments(table, fileSize, loads, why)) return why;
  if constexpr (!std::is_same_v<Ehdr, ElfW(Ehdr)>) {
    return std::string("a ") + bits + "-bit module, this host is " + std::to_string(8 * sizeof(void*)) + "-bit";
  } else {
#if defined(__x86_64__)
    constexpr unsigned kMachine = EM_X86_64;
#else
    constexpr unsigned kMachine = EM_386;
#endif
    if (eh.e_machine != kMachine)
      return "built for machine " + std::to_string(eh.e_machine) + ", this host is " + std::to_string(kMachine);
    const MappedImage image(fd, std::move(loads));
    return DynamicCheck(image, table).Run();
  }
}

// An ELF shared object of this host's class and machine, read through `fd`, a regular file of
// `fileSize` bytes: empty when the dynamic loader may have it, else the reason.
std::string ElfModuleDamage(int fd, std::uint64_t fileSize) {
  unsigned char ident[EI_NIDENT];
  if (fileSize < sizeof ident || !ReadExactly(fd, 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
    return "not an ELF file";
  if (ident[EI_DATA] != ELFDATA2LSB) return "not a little-endian ELF file";
  switch (ident[EI_CLASS]) {
    case ELFCLASS32:
      return CheckClass<Elf32_Ehdr, Elf32_Phdr>(fd, fileSize, "32");
    case ELFCLASS64:
      return CheckClass<Elf64_Ehdr, Elf64_Phdr>(fd, fileSize, "64");
    default:
      return "unknown ELF class";
  }
}

}  // namespace

// Refuses, before anything is mapped, what the dynamic loader would hang on (a pipe), misread
// (a device, a folder) or die on (a truncated module).
std::string ElfModuleFileDamage(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  auto notRegular = [&] { return std::string(S_ISDIR(st.st_mode) ? "a folder, not a module" : "not a regular file"); };
  if (!S_ISREG(st.st_mode)) return notRegular();
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return notRegular();
  return ElfModuleDamage(fd.get(), static_cast<std::uint64_t>(st.st_size));
}

#endif

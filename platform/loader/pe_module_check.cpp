#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "loader/module_file_check.h"

namespace {

// The machine and optional-header kind this build's DLLs are made for.
#ifdef _WIN64
constexpr std::uint16_t kOwnMachine = 0x8664;  // x86-64
constexpr std::uint16_t kOwnMagic = 0x20B;     // PE32+
constexpr unsigned kPointer = 8;
#else
constexpr std::uint16_t kOwnMachine = 0x014C;  // i386
constexpr std::uint16_t kOwnMagic = 0x10B;     // PE32
constexpr unsigned kPointer = 4;
#endif

constexpr std::uint32_t kCode = 0x00000020, kExecute = 0x20000000, kRead = 0x40000000, kWrite = 0x80000000;

// The file, read in pages as the checks ask for them: only the headers and the tables checked
// are ever read, however large the file.
class PagedFile {
 public:
  PagedFile(HANDLE file, std::uint64_t size) : file_(file), size_(size) {}
  std::uint64_t Size() const { return size_; }

  bool Read(std::uint64_t offset, void* out, std::size_t n) {
    if (offset > size_ || n > size_ - offset) return false;
    auto* to = static_cast<unsigned char*>(out);
    while (n > 0) {
      const std::uint64_t page = offset / kPage;
      const std::vector<unsigned char>* bytes = Page(page);
      if (!bytes) return false;
      const std::size_t at = static_cast<std::size_t>(offset - page * kPage);
      if (at >= bytes->size()) return false;
      const std::size_t take = std::min(n, bytes->size() - at);
      std::memcpy(to, bytes->data() + at, take);
      to += take;
      offset += take;
      n -= take;
    }
    return true;
  }

 private:
  static constexpr std::uint64_t kPage = 4096;

  const std::vector<unsigned char>* Page(std::uint64_t page) {
    auto it = pages_.find(page);
    if (it != pages_.end()) return &it->second;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(std::min(kPage, size_ - page * kPage)));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(page * kPage);
    at.OffsetHigh = static_cast<DWORD>((page * kPage) >> 32);
    DWORD got = 0;
    if (!ReadFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &got, &at) || got != bytes.size())
      return nullptr;
    return &pages_.emplace(page, std::move(bytes)).first->second;
  }

  HANDLE file_;
  std::uint64_t size_;
  std::map<std::uint64_t, std::vector<unsigned char>> pages_;
};

struct Section {
  std::uint32_t address, memSize, fileOffset, fileSize, flags;
};

// The image as the system's loader maps it: the headers at RVA 0, each section at its RVA with
// its file bytes first and zeros after them.
class Image {
 public:
  explicit Image(PagedFile& file) : file_(file) {}

  PagedFile& File() { return file_; }
  std::uint32_t headersSize = 0, imageSize = 0;
  std::uint64_t base = 0;
  std::vector<Section> sections;

  // The section whose memory holds [rva, rva + size); null when it is not in one section.
  // Only a readable section counts: the loader faults on a table in one it maps without access.
  const Section* SectionOf(std::uint64_t rva, std::uint64_t size) const {
    for (const Section& s : sections)
      if ((s.flags & kRead) && rva >= s.address && size <= s.memSize && rva - s.address <= s.memSize - size) return &s;
    return nullptr;
  }
  bool Inside(std::uint64_t rva, std::uint64_t size) const {
    return SectionOf(rva, size) || (rva <= headersSize && size <= headersSize - rva);
  }
  bool Code(std::uint64_t rva) const {
    const Section* s = SectionOf(rva, 1);
    return s && (s->flags & (kCode | kExecute));
  }
  bool Writable(std::uint64_t rva, std::uint64_t size) const {
    const Section* s = SectionOf(rva, size);
    return s && (s->flags & kWrite);
  }
  // Whether [rva, rva + size) lies in the file bytes mapped there.
  bool FileBacked(std::uint64_t rva, std::uint64_t size) const { return size <= Available(rva); }
  // Reads [rva, rva + size) from the file bytes mapped there; false when any of it lies elsewhere.
  bool Read(std::uint64_t rva, std::uint64_t size, void* out) {
    std::uint64_t offset;
    return FileOffset(rva, size, offset) && file_.Read(offset, out, static_cast<std::size_t>(size));
  }
  template <class T>
  bool Read(std::uint64_t rva, T& out) {
    return Read(rva, sizeof out, &out);
  }
  // A NUL-terminated string at rva that ends inside the file bytes mapped there.
  bool String(std::uint64_t rva, std::string& out) {
    out.clear();
    std::uint64_t offset;
    if (!FileOffset(rva, 1, offset)) return false;
    const std::uint64_t end = offset + Available(rva);
    for (char c; offset < end; ++offset) {
      if (!file_.Read(offset, &c, 1)) return false;
      if (c == '\0') return true;
      out.push_back(c);
    }
    return false;
  }

 private:
  // How many file bytes are mapped from rva on in its section (or the headers).
  std::uint64_t Available(std::uint64_t rva) const {
    for (const Section& s : sections)
      if ((s.flags & kRead) && rva >= s.address && rva - s.address < std::min(s.fileSize, s.memSize))
        return std::min(s.fileSize, s.memSize) - (rva - s.address);
    return rva < headersSize ? headersSize - rva : 0;
  }
  bool FileOffset(std::uint64_t rva, std::uint64_t size, std::uint64_t& offset) const {
    if (size > Available(rva)) return false;
    for (const Section& s : sections)
      if ((s.flags & kRead) && rva >= s.address && rva - s.address < std::min(s.fileSize, s.memSize)) {
        offset = s.fileOffset + (rva - s.address);
        return true;
      }
    offset = rva;
    return true;
  }

  PagedFile& file_;
};

std::uint32_t Le(const unsigned char* b, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b[i];
  return v;
}

std::uint64_t Le64(const unsigned char* b) { return Le(b, 4) | std::uint64_t{Le(b + 4, 4)} << 32; }

bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

enum Directory {
  kExport = 0,
  kImport = 1,
  kResource = 2,
  kSecurity = 4,
  kBaseRelocation = 5,
  kTls = 9,
  kLoadConfig = 10,
  kDelayImport = 13,
};

const char* const kDirectoryNames[16] = {"export",
                                         "import",
                                         "resource",
                                         "exception",
                                         "security",
                                         "base relocation",
                                         "debug",
                                         "architecture",
                                         "global pointer",
                                         "thread-local storage",
                                         "load configuration",
                                         "bound import",
                                         "import address",
                                         "delay import",
                                         "runtime header",
                                         "reserved"};

// What the system's loader (and GetProcAddress and FindResource after it) follows in a DLL of this
// host's machine: the headers, the sections, every data directory, and the tables it walks in the
// import, export, resource, base relocation, thread-local storage, load configuration and delay
// import directories.
class PeCheck {
 public:
  explicit PeCheck(PagedFile& file) : image_(file) {}

  std::string Run() {
    if (Headers() && Sections() && Directories() && Exports() && Imports() && Resources() && Relocations() &&
        ThreadLocalStorage() && LoadConfiguration() && DelayImports())
      return std::string();
    return why_;
  }

 private:
  bool Fail(const std::string& why) {
    why_ = why;
    return false;
  }

  bool Headers() {
    PagedFile& file = image_.File();
    unsigned char dos[0x40];
    if (!file.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
      return Fail("not a Windows module (no MZ header)");
    pe_ = Le(dos + 0x3C, 4);
    unsigned char nt[24];
    if (!file.Read(pe_, nt, sizeof nt)) return Fail("truncated (the PE header lies past the end of the file)");
    if (Le(nt, 4) != 0x00004550u) return Fail("not a Windows module (no PE signature)");
    const std::uint16_t machine = static_cast<std::uint16_t>(Le(nt + 4, 2));
    sectionCount_ = Le(nt + 6, 2);
    optionalSize_ = Le(nt + 20, 2);
    const std::uint16_t characteristics = static_cast<std::uint16_t>(Le(nt + 22, 2));
    if (machine != kOwnMachine) {
      char why[64];
      std::snprintf(why, sizeof why, "built for machine 0x%04X, this host is 0x%04X", machine, kOwnMachine);
      return Fail(why);
    }
    if (!(characteristics & 0x2000)) return Fail("not a DLL");
    // The fixed part of the optional header, then the data directories.
    const std::uint32_t fixed = kPointer == 8 ? 112 : 96;
    optional_.resize(optionalSize_);
    if (optionalSize_ < fixed) return Fail("damaged optional header (too short)");
    if (!file.Read(pe_ + 24, optional_.data(), optional_.size()))
      return Fail("truncated (the optional header lies past the end of the file)");
    const unsigned char* o = optional_.data();
    if (Le(o, 2) != kOwnMagic) return Fail("damaged optional header (not the magic of this host's images)");
    entry_ = Le(o + 16, 4);
    image_.base = kPointer == 8 ? Le64(o + 24) : Le(o + 28, 4);
    sectionAlignment_ = Le(o + 32, 4);
    fileAlignment_ = Le(o + 36, 4);
    image_.imageSize = Le(o + 56, 4);
    image_.headersSize = Le(o + 60, 4);
    directoryCount_ = Le(o + fixed - 4, 4);
    if (directoryCount_ > 16 || fixed + 8 * directoryCount_ > optionalSize_)
      return Fail("damaged optional header (the data directories do not fit in it)");
    if (!PowerOfTwo(sectionAlignment_) || !PowerOfTwo(fileAlignment_) || fileAlignment_ > sectionAlignment_)
      return Fail("damaged optional header (section or file alignment)");
    if (image_.headersSize > image_.imageSize || image_.headersSize > file.Size())
      return Fail("damaged optional header (the headers are larger than the image or the file)");
    return true;
  }

  bool Sections() {
    PagedFile& file = image_.File();
    const std::uint64_t table = std::uint64_t{pe_} + 24 + optionalSize_;
    if (table > file.Size() || (file.Size() - table) / 40 < sectionCount_)
      return Fail("truncated (in the section table)");
    if (table + 40ull * sectionCount_ > image_.headersSize) return Fail("the section table lies outside the headers");
    std::uint64_t end = image_.headersSize;
    for (std::size_t i = 0; i < sectionCount_; ++i) {
      unsigned char h[40];
      if (!file.Read(table + 40 * i, h, sizeof h)) return Fail("truncated (in the section table)");
      Section s{Le(h + 12, 4), Le(h + 8, 4), Le(h + 20, 4), Le(h + 16, 4), Le(h + 36, 4)};
      const std::string which = "section " + std::to_string(i + 1) + " of " + std::to_string(sectionCount_);
      // The system's loader would map a section without a size in memory by its size in the file,
      // but the module's runtime start-up code finds the sections by their size in memory and,
      // when an address it relocates lies in none, ends the process (mingw-w64's does, with
      // "Address ... has no image-section").
      if (s.memSize == 0) return Fail(which + " has no size in memory");
      if (s.fileSize != 0 && std::uint64_t{s.fileOffset} + s.fileSize > file.Size())
        return Fail("truncated (" + which + " ends past the end of the file)");
      if (s.fileOffset % fileAlignment_ != 0) return Fail(which + "'s file bytes are not aligned");
      if (s.address < end || s.address % sectionAlignment_ != 0 ||
          std::uint64_t{s.address} + s.memSize > image_.imageSize)
        return Fail(which + " lies outside the image or overlaps what comes before it");
      end = std::uint64_t{s.address} + s.memSize;
      image_.sections.push_back(s);
    }
    if (entry_ != 0 && !image_.Code(entry_)) return Fail("the entry point lies outside the module's code");
    return true;
  }

  // Every data directory inside the image, in one section (or in the headers); the security
  // directory gives a file offset instead, inside the file.
  bool Directories() {
    const std::uint32_t fixed = kPointer == 8 ? 112 : 96;
    for (std::uint32_t i = 0; i < directoryCount_; ++i) {
      const std::uint32_t rva = Le(optional_.data() + fixed + 8 * i, 4),
                          size = Le(optional_.data() + fixed + 8 * i + 4, 4);
      directories_[i] = {rva, size};
      if (rva == 0) continue;  // absent, whatever its size says
      const std::string name = std::string("the ") + kDirectoryNames[i] + " directory";
      if (i == kSecurity) {
        if (std::uint64_t{rva} + size > image_.File().Size()) return Fail(name + " lies past the end of the file");
        continue;
      }
      if (!image_.Inside(rva, size)) return Fail(name + " lies outside the image's sections");
    }
    return true;
  }

  bool Present(Directory d) const { return d < static_cast<int>(directoryCount_) && directories_[d].first != 0; }
  std::uint32_t Rva(Directory d) const { return directories_[d].first; }
  std::uint32_t Size(Directory d) const { return directories_[d].second; }

  bool Exports() {
    if (!Present(kExport)) return true;
    unsigned char d[40];
    if (Size(kExport) < sizeof d || !image_.Read(Rva(kExport), sizeof d, d))
      return Fail("the export directory lies outside the file's mapped bytes");
    const std::uint32_t functions = Le(d + 20, 4), names = Le(d + 24, 4), functionsAt = Le(d + 28, 4),
                        namesAt = Le(d + 32, 4), ordinalsAt = Le(d + 36, 4);
    std::string text;
    if (!image_.String(Le(d + 12, 4), text)) return Fail("the export directory's module name lies outside the image");
    if (!image_.FileBacked(functionsAt, 4ull * functions) || !image_.FileBacked(namesAt, 4ull * names) ||
        !image_.FileBacked(ordinalsAt, 2ull * names))
      return Fail("the export tables lie outside the file's mapped bytes");
    std::vector<unsigned char> table(4ull * functions), nameTable(4ull * names), ordinals(2ull * names);
    if (!image_.Read(functionsAt, table.size(), table.data()) ||
        !image_.Read(namesAt, nameTable.size(), nameTable.data()) ||
        !image_.Read(ordinalsAt, ordinals.size(), ordinals.data()))
      return Fail("the export tables cannot be read");
    const std::uint64_t exportsEnd = std::uint64_t{Rva(kExport)} + Size(kExport);
    // The host calls these: each must reach the module's code.
    static const std::set<std::string> kCalled = {"LibDescription", "LibNumberClasses", "LibClassDesc", "LibVersion"};
    for (std::uint32_t i = 0; i < functions; ++i) {
      const std::uint32_t rva = Le(table.data() + 4 * i, 4);
      if (rva == 0) continue;
      if (rva >= Rva(kExport) && rva < exportsEnd) {  // a forwarder: "library.name"
        if (!image_.String(rva, text))
          return Fail("export " + std::to_string(i) + " forwards to a name outside the image");
      } else if (!image_.Inside(rva, 1)) {
        return Fail("export " + std::to_string(i) + " lies outside the image");
      }
    }
    for (std::uint32_t i = 0; i < names; ++i) {
      if (!image_.String(Le(nameTable.data() + 4 * i, 4), text))
        return Fail("the name of export " + std::to_string(i) + " lies outside the image");
      const std::uint32_t index = Le(ordinals.data() + 2 * i, 2);
      if (index >= functions) return Fail("export " + text + " names no function of the table");
      if (kCalled.count(text) && !image_.Code(Le(table.data() + 4 * index, 4)))
        return Fail("export " + text + " lies outside the module's code");
    }
    return true;
  }

  // An import lookup table (or address table): entries until a zero one, each an ordinal or the
  // RVA of a 2-byte hint followed by a name. `count` receives the number of entries. An address
  // table that has a lookup table beside it is only counted (`names` false): a DLL bound ahead of
  // time holds the imports' addresses there, which the loader overwrites.
  bool Thunks(std::uint64_t rva, const std::string& library, std::uint64_t& count, bool names = true) {
    std::string name;
    for (count = 0;; ++count) {
      std::uint64_t entry = 0;
      if (!image_.Read(rva + kPointer * count, kPointer, &entry))
        return Fail("the imports from " + library + " run outside the file's mapped bytes");
      if (entry == 0) return true;
      const bool byOrdinal = entry >> (8 * kPointer - 1);
      if (names && !byOrdinal &&
          (entry > 0xFFFFFFFFu || !image_.FileBacked(entry, 2) || !image_.String(entry + 2, name)))
        return Fail("the name of import " + std::to_string(count) + " from " + library + " lies outside the image");
    }
  }

  bool Imports() {
    if (!Present(kImport)) return true;
    for (std::uint32_t at = Rva(kImport);; at += 20) {
      unsigned char d[20];
      if (std::uint64_t{at} + sizeof d > std::uint64_t{Rva(kImport)} + Size(kImport) || !image_.Read(at, sizeof d, d))
        return Fail("the import descriptors have no terminating entry inside their directory");
      const std::uint32_t lookup = Le(d, 4), nameAt = Le(d + 12, 4), addresses = Le(d + 16, 4);
      if (nameAt == 0 || addresses == 0) return true;
      std::string library;
      if (!image_.String(nameAt, library) || library.empty())
        return Fail("the name of an imported library lies outside the image");
      // The loader reads the lookup table (the address table when there is none) and writes the
      // address table entry for entry.
      std::uint64_t listed = 0, slots = 0;
      if (!Thunks(lookup ? lookup : addresses, library, listed)) return false;
      if (lookup && !Thunks(addresses, library, slots, false)) return false;
      // An entry the list lacks is left unbound in the address table, one it has too many is
      // written past the table's end.
      if (lookup && slots != listed)
        return Fail("the import list and address table for " + library + " differ in length");
    }
  }

  bool ResourceDirectory(std::uint32_t offset, int level) {
    const std::uint32_t root = Rva(kResource), size = Size(kResource);
    if (!visited_.insert(offset).second) return true;
    unsigned char d[16];
    if (offset > size || size - offset < sizeof d || !image_.Read(root + offset, sizeof d, d))
      return Fail("a resource directory lies outside the resource section");
    const std::uint32_t entries = Le(d + 12, 2) + Le(d + 14, 2);
    if ((size - offset - sizeof d) / 8 < entries)
      return Fail("a resource directory's entries run outside the resource section");
    for (std::uint32_t i = 0; i < entries; ++i) {
      unsigned char e[8];
      if (!image_.Read(root + offset + 16 + 8 * i, sizeof e, e))
        return Fail("a resource entry lies outside the file's mapped bytes");
      const std::uint32_t name = Le(e, 4), target = Le(e + 4, 4);
      if (name & 0x80000000u) {  // a counted UTF-16 name
        const std::uint32_t at = name & 0x7FFFFFFFu;
        unsigned char length[2];
        if (at > size || size - at < 2 || !image_.Read(root + at, 2, length) || (size - at - 2) / 2 < Le(length, 2))
          return Fail("a resource name lies outside the resource section");
      }
      // Types, then names, then languages hold directories; a language holds the data entry.
      const bool directory = target & 0x80000000u;
      if (directory != (level < 3)) return Fail("the resource tree is not three levels deep");
      if (directory) {
        if (!ResourceDirectory(target & 0x7FFFFFFFu, level + 1)) return false;
        continue;
      }
      unsigned char data[16];
      if (target > size || size - target < sizeof data || !image_.Read(root + target, sizeof data, data))
        return Fail("a resource data entry lies outside the resource section");
      if (!image_.Inside(Le(data, 4), Le(data + 4, 4))) return Fail("a resource's data lies outside the image");
    }
    return true;
  }

  bool Resources() { return !Present(kResource) || ResourceDirectory(0, 1); }

  bool Relocations() {
    if (!Present(kBaseRelocation)) return true;
    const std::uint64_t end = std::uint64_t{Rva(kBaseRelocation)} + Size(kBaseRelocation);
    for (std::uint64_t at = Rva(kBaseRelocation); at < end;) {
      unsigned char h[8];
      if (end - at < sizeof h || !image_.Read(at, sizeof h, h))
        return Fail("a base relocation block runs past its directory");
      const std::uint32_t page = Le(h, 4), size = Le(h + 4, 4);
      if (size < 8 || size % 2 != 0 || size > end - at) return Fail("a base relocation block has a damaged size");
      std::vector<unsigned char> entries;
      if (image_.FileBacked(at + 8, size - 8)) entries.resize(size - 8);
      if (entries.size() != size - 8 || !image_.Read(at + 8, entries.size(), entries.data()))
        return Fail("a base relocation block lies outside the file's mapped bytes");
      for (std::size_t i = 0; i < entries.size(); i += 2) {
        const std::uint32_t entry = Le(entries.data() + i, 2), type = entry >> 12;
        // 0 pads a block; 3 and 10 adjust a 32-bit and a 64-bit address; 1 and 2 a half of one.
        const unsigned width = type == 0 ? 0 : type == 3 ? 4 : type == 10 ? 8 : (type == 1 || type == 2) ? 2 : 99;
        if (width == 99) return Fail("a base relocation of unknown kind " + std::to_string(type));
        if (width && !image_.Inside(std::uint64_t{page} + (entry & 0xFFF), width))
          return Fail("a base relocation adjusts a place outside the image");
      }
      at += size;
    }
    return true;
  }

  // A virtual address of the image as linked, as an RVA; false for one outside the image.
  bool ToRva(std::uint64_t va, std::uint64_t& rva) const {
    if (va < image_.base || va - image_.base >= image_.imageSize) return false;
    rva = va - image_.base;
    return true;
  }

  bool ThreadLocalStorage() {
    if (!Present(kTls)) return true;
    unsigned char d[kPointer == 8 ? 40 : 24];
    if (Size(kTls) < sizeof d || !image_.Read(Rva(kTls), sizeof d, d))
      return Fail("the thread-local storage directory lies outside the file's mapped bytes");
    auto va = [&](int i) { return kPointer == 8 ? Le64(d + 8 * i) : Le(d + 4 * i, 4); };
    std::uint64_t start, index, callbacks;
    // The loader copies the template between start and end into each thread's block and stores
    // the slot's number at the index.
    if (va(1) < va(0) || !ToRva(va(0), start) || !image_.Inside(start, va(1) - va(0)))
      return Fail("the thread-local data template lies outside the image");
    // Toolchains keep thread-local data in the template; a zero fill beyond the image's size
    // would have the loader clear gigabytes for every thread.
    const std::uint32_t zeroFill = Le(d + 4 * (kPointer == 8 ? 8 : 4), 4);
    if (va(1) - va(0) + zeroFill > image_.imageSize)
      return Fail("the thread-local data block is larger than the image");
    if (!ToRva(va(2), index) || !image_.Writable(index, 4))
      return Fail("the thread-local storage index lies outside the image's writable sections");
    if (va(3) == 0) return true;
    if (!ToRva(va(3), callbacks)) return Fail("the thread-local storage callbacks lie outside the image");
    for (std::uint64_t i = 0;; ++i) {
      std::uint64_t callback = 0, rva;
      if (!image_.Read(callbacks + kPointer * i, kPointer, &callback))
        return Fail("the thread-local storage callbacks run outside the file's mapped bytes");
      if (callback == 0) return true;
      if (!ToRva(callback, rva) || !image_.Code(rva))
        return Fail("thread-local storage callback " + std::to_string(i) + " lies outside the module's code");
    }
  }

  bool LoadConfiguration() {
    if (!Present(kLoadConfig)) return true;
    unsigned char size[4];
    if (Size(kLoadConfig) < 4 || !image_.Read(Rva(kLoadConfig), 4, size) || Le(size, 4) < 4 ||
        !image_.Inside(Rva(kLoadConfig), Le(size, 4)))
      return Fail("the load configuration lies outside the image");
    // The loader stores the security cookie where the configuration says, when it covers it.
    const std::uint32_t cookieAt = kPointer == 8 ? 0x58 : 0x3C;
    std::uint64_t cookie = 0, rva;
    if (Le(size, 4) >= cookieAt + kPointer && image_.Read(Rva(kLoadConfig) + cookieAt, kPointer, &cookie) &&
        cookie != 0 && (!ToRva(cookie, rva) || !image_.Writable(rva, kPointer)))
      return Fail("the load configuration's security cookie lies outside the image's writable sections");
    return true;
  }

  bool DelayImports() {
    if (!Present(kDelayImport)) return true;
    for (std::uint32_t at = Rva(kDelayImport);; at += 32) {
      unsigned char d[32];
      if (std::uint64_t{at} + sizeof d > std::uint64_t{Rva(kDelayImport)} + Size(kDelayImport) ||
          !image_.Read(at, sizeof d, d))
        return Fail("the delay import descriptors have no terminating entry inside their directory");
      const std::uint32_t nameAt = Le(d + 4, 4);
      if (nameAt == 0) return true;
      // Attribute bit 0 says the fields are RVAs; without it they are addresses of the image as linked.
      auto rva = [&](int field, std::uint64_t& out) {
        const std::uint32_t v = Le(d + 4 * field, 4);
        if (Le(d, 4) & 1) {
          out = v;
          return true;
        }
        return ToRva(v, out);
      };
      std::uint64_t name, handle, addresses, names;
      std::string library;
      if (!rva(1, name) || !image_.String(name, library) || library.empty())
        return Fail("the name of a delay-loaded library lies outside the image");
      if (!rva(2, handle) || !image_.Writable(handle, kPointer))
        return Fail("the module handle slot for " + library + " lies outside the image's writable sections");
      // The helper that binds a delayed import reads its name from the name table and writes the
      // address table's entry of the same number.
      std::uint64_t listed = 0;
      if (!rva(4, names) || !rva(3, addresses))
        return Fail("the delay import tables for " + library + " lie outside the image");
      if (!Thunks(names, library, listed)) return false;
      if (!image_.FileBacked(addresses, kPointer * listed))
        return Fail("the delay import address table for " + library + " lies outside the file's mapped bytes");
    }
  }

  Image image_;
  std::string why_;
  std::uint32_t pe_ = 0, sectionCount_ = 0, optionalSize_ = 0, entry_ = 0, sectionAlignment_ = 0, fileAlignment_ = 0,
                directoryCount_ = 0;
  std::vector<unsigned char> optional_;
  std::pair<std::uint32_t, std::uint32_t> directories_[16] = {};
  std::set<std::uint32_t> visited_;
};

}  // namespace

std::string PeModuleFileDamage(const std::string& path) {
  std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0), L'\0');
  if (!wide.empty()) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return "a folder, not a module";
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "cannot open the file";
  std::string why;
  LARGE_INTEGER size{};
  // A device or a pipe is refused before it is read: it may never end, or never answer.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    why = "not a regular file";
  } else if (!GetFileSizeEx(file, &size)) {
    why = "cannot read the file's size";
  } else {
    PagedFile paged(file, static_cast<std::uint64_t>(size.QuadPart));
    why = PeCheck(paged).Run();
  }
  CloseHandle(file);
  return why;
}

#endif

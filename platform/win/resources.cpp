/*
 * Reads compiled resources in the binary resource-file (.res) format: a whole file into entries,
 * an extended dialog template, and a 16-text string-table block. Every read goes through Reader,
 * which checks each field against its bound, so malformed input ends in nullopt (via Fail) and
 * never reads past the buffer. On non-Windows builds the module's embedded resource file is found
 * through the dynamic loader. Each LoadDialog, LoadStringResource or AllStrings call parses that
 * whole file again and picks the entry by numeric type and id.
 */
#include "win/resources.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <link.h>
#endif

#include <algorithm>

namespace win {
namespace {

// Marks a number in place of a string in sz_Or_Ord fields, and is also the signature of an
// extended dialog template.
constexpr std::uint16_t kOrdinalMarker = 0xFFFF;
// The dialog style bit that adds point size, weight, italic, charset and typeface after the title.
constexpr std::uint32_t kDsSetFont = 0x40;
// Block n holds ids 16 * (n - 1) to 16 * n - 1.
constexpr std::size_t kStringsPerBlock = 16;

// std::nullopt_t converts to any std::optional, so every parser can return this; error may be
// null.
std::nullopt_t Fail(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return std::nullopt;
}

// Bounds-checked little-endian reader over [begin, end) of a buffer. Offsets stay relative to
// the buffer, so alignment is that of the resource file or template the buffer holds.
class Reader {
 public:
  // end is exclusive; ParseResourceFile gives the header reader an end at the header's last byte,
  // so name fields cannot spill into the data.
  Reader(const unsigned char* data, std::size_t end, std::size_t pos = 0) : data_(data), end_(end), pos_(pos) {}

  std::size_t pos() const { return pos_; }
  // Cannot underflow: every read checks remaining() before advancing pos_.
  std::size_t remaining() const { return end_ - pos_; }

  bool U8(std::uint8_t* v) {
    if (remaining() < 1) return false;
    *v = data_[pos_++];
    return true;
  }
  // Assembled byte by byte: independent of host byte order and of the buffer's alignment.
  bool U16(std::uint16_t* v) {
    if (remaining() < 2) return false;
    *v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  bool U32(std::uint32_t* v) {
    if (remaining() < 4) return false;
    *v = static_cast<std::uint32_t>(data_[pos_]) | static_cast<std::uint32_t>(data_[pos_ + 1]) << 8 |
         static_cast<std::uint32_t>(data_[pos_ + 2]) << 16 | static_cast<std::uint32_t>(data_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }
  bool I16(std::int16_t* v) {
    std::uint16_t u;
    if (!U16(&u)) return false;
    *v = static_cast<std::int16_t>(u);
    return true;
  }
  bool Skip(std::size_t n) {
    if (remaining() < n) return false;
    pos_ += n;
    return true;
  }
  // Padding counts from the buffer's start, e.g. pos 6 skips 2 and pos 8 skips 0; it fails when
  // the padding would pass end.
  bool AlignDword() { return Skip((4 - pos_ % 4) % 4); }

  // A zero-terminated UTF-16 string.
  bool String(std::u16string* s) {
    // On failure s keeps the units read so far; the terminator is consumed but not stored.
    s->clear();
    for (;;) {
      std::uint16_t c;
      if (!U16(&c)) return false;
      if (c == 0) return true;
      s->push_back(static_cast<char16_t>(c));
    }
  }
  // sz_Or_Ord: 0xFFFF and a 16-bit number, or a zero-terminated string.
  bool NameOrOrdinal(std::uint16_t* ordinal, bool* isOrdinal, std::u16string* name) {
    std::size_t start = pos_;
    std::uint16_t first;
    if (!U16(&first)) return false;
    if (first == kOrdinalMarker) {
      *isOrdinal = true;
      name->clear();
      return U16(ordinal);
    }
    *isOrdinal = false;
    *ordinal = 0;
    // Rewinds so the string read includes its first unit.
    pos_ = start;
    return String(name);
  }

 private:
  const unsigned char* data_;
  std::size_t end_;
  std::size_t pos_;
};

// A name given by string gets id 0xFFFFFFFF, so a lookup by number never matches it.
bool ReadResourceName(Reader& r, std::uint32_t* id, std::u16string* name) {
  std::uint16_t ordinal;
  bool isOrdinal;
  if (!r.NameOrOrdinal(&ordinal, &isOrdinal, name)) return false;
  *id = isOrdinal ? ordinal : 0xFFFFFFFFu;
  return true;
}

#ifndef _WIN32  // the Windows builds read .rsrc through the system (resources_win32.cpp)
// The whole file is parsed on every call; an unparsable file gives nullopt as if there were no
// resources.
std::optional<std::vector<ResourceEntry>> ModuleEntries(HINSTANCE module) {
  ResourceBlob blob = ModuleResources(module);
  if (!blob.data) return std::nullopt;
  return ParseResourceFile(blob.data, blob.size);
}

const ResourceEntry* FindEntry(const std::vector<ResourceEntry>& entries, std::uint32_t type, std::uint32_t id) {
  // Linear search; the first entry matching type and id wins.
  for (const ResourceEntry& e : entries)
    if (e.typeId == type && e.nameId == id) return &e;
  return nullptr;
}
#endif

}  // namespace

#ifndef _WIN32
ResourceBlob ModuleResources(HINSTANCE module) {
  if (!module) return {};
  // The handle is the one the dynamic loader gave, so it works as a dlsym handle.
  void* handle = static_cast<void*>(module);
  void* data = dlsym(handle, WIN_MODULE_RESOURCE_DATA_SYMBOL);
  void* size = dlsym(handle, WIN_MODULE_RESOURCE_SIZE_SYMBOL);
  if (!data || !size) return {};

  // dlsym also searches the module's dependencies; only the module's own resources count.
  link_map* own = nullptr;
  // dladdr1 names the object holding each symbol; both must sit in the handle's own link map.
  if (dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 || !own) return {};
  for (void* symbol : {data, size}) {
    Dl_info info;
    link_map* holder = nullptr;
    if (!dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) || holder != own) return {};
  }

  ResourceBlob blob;
  blob.data = static_cast<const unsigned char*>(data);
  // The size symbol is read as an unsigned long object.
  blob.size = static_cast<std::size_t>(*static_cast<const unsigned long*>(size));
  return blob;
}
#endif

std::optional<std::vector<ResourceEntry>> ParseResourceFile(const unsigned char* data, std::size_t size,
                                                            std::string* error) {
  if (!data || size == 0) return Fail(error, "empty resource file");

  std::vector<ResourceEntry> entries;
  std::size_t pos = 0;
  bool first = true;
  while (pos < size) {
    auto where = [pos] { return "resource entry at offset " + std::to_string(pos); };
    Reader r(data, size, pos);
    std::uint32_t dataSize, headerSize;
    if (!r.U32(&dataSize) || !r.U32(&headerSize)) return Fail(error, where() + ": truncated header");
    // At least 8 covers the two sizes just read; size - pos cannot underflow because pos < size.
    if (headerSize < 8 || headerSize > size - pos) return Fail(error, where() + ": header size out of bounds");

    Reader h(data, pos + headerSize, r.pos());
    ResourceEntry e;
    std::uint32_t dataVersion, version, characteristics;
    std::uint16_t memoryFlags;
    if (!ReadResourceName(h, &e.typeId, &e.typeName) || !ReadResourceName(h, &e.nameId, &e.name) ||
        !h.AlignDword() || !h.U32(&dataVersion) || !h.U16(&memoryFlags) || !h.U16(&e.language) ||
        !h.U32(&version) || !h.U32(&characteristics))
      return Fail(error, where() + ": header fields overrun the header size");

    const std::size_t dataStart = pos + headerSize;
    // Compared by subtraction so dataStart + dataSize cannot overflow.
    if (dataSize > size - dataStart) return Fail(error, where() + ": data runs past the end of the file");

    if (first) {
      // A 32-bit resource file opens with an empty entry of type 0 and name 0; a 16-bit file
      // (or anything else) does not.
      if (dataSize != 0 || e.typeId != 0 || e.nameId != 0) return Fail(error, "not a 32-bit resource file");
      first = false;
    } else {
      e.data.assign(data + dataStart, data + dataStart + dataSize);
      entries.push_back(std::move(e));
    }

    // The next entry starts on a DWORD boundary; padding after the last entry may be missing.
    const std::size_t dataEnd = dataStart + dataSize;
    const std::size_t padding = (4 - dataEnd % 4) % 4;
    // E.g. dataEnd 10 in a 12-byte file: padding 2 >= 2 ends the loop at size; in a 20-byte file
    // the next entry starts at 12.
    pos = padding >= size - dataEnd ? size : dataEnd + padding;
  }
  return entries;
}

// Fields are read in DLGTEMPLATEEX order; an empty buffer fails on the first read.
std::optional<DialogTemplate> ParseDialogTemplate(const unsigned char* data, std::size_t size, std::string* error) {
  if (!data) return Fail(error, "no dialog data");
  Reader r(data, size);
  DialogTemplate d;
  std::uint16_t itemCount;
  if (!r.U16(&d.dialogVersion) || !r.U16(&d.signature)) return Fail(error, "dialog template truncated");
  if (d.dialogVersion != 1 || d.signature != kOrdinalMarker) return Fail(error, "not an extended dialog template");
  bool menuIsOrdinal, classIsOrdinal;
  if (!r.U32(&d.helpId) || !r.U32(&d.exStyle) || !r.U32(&d.style) || !r.U16(&itemCount) || !r.I16(&d.x) ||
      !r.I16(&d.y) || !r.I16(&d.cx) || !r.I16(&d.cy) || !r.NameOrOrdinal(&d.menuId, &menuIsOrdinal, &d.menu) ||
      !r.NameOrOrdinal(&d.windowClassId, &classIsOrdinal, &d.windowClass) || !r.String(&d.title))
    return Fail(error, "dialog header truncated");
  if (d.style & kDsSetFont) {
    if (!r.U16(&d.pointSize) || !r.U16(&d.weight) || !r.U8(&d.italic) || !r.U8(&d.charset) ||
        !r.String(&d.typeface))
      return Fail(error, "dialog font truncated");
  }

  // Each item needs at least 24 fixed bytes, so size / 24 caps the reserve against an item count
  // the buffer cannot hold.
  d.items.reserve(std::min<std::size_t>(itemCount, size / 24));
  for (std::uint16_t i = 0; i < itemCount; ++i) {
    DialogItem item;
    std::uint32_t id;
    std::uint16_t extraCount;
    bool classIsAtom, textIsId;
    // Each item starts on a DWORD boundary of the template; its creation data is skipped, not
    // kept.
    if (!r.AlignDword() || !r.U32(&item.helpId) || !r.U32(&item.exStyle) || !r.U32(&item.style) ||
        !r.I16(&item.x) || !r.I16(&item.y) || !r.I16(&item.cx) || !r.I16(&item.cy) || !r.U32(&id) ||
        !r.NameOrOrdinal(&item.classAtom, &classIsAtom, &item.className) ||
        !r.NameOrOrdinal(&item.textId, &textIsId, &item.text) || !r.U16(&extraCount) || !r.Skip(extraCount))
      return Fail(error, "dialog item " + std::to_string(i + 1) + " of " + std::to_string(itemCount) + " truncated");
    // Read unsigned and reinterpreted, so an id stored as 0xFFFFFFFF, such as IDC_STATIC, reads as
    // -1.
    item.id = static_cast<std::int32_t>(id);
    d.items.push_back(std::move(item));
  }
  return d;
}

// Each slot is a 16-bit length followed by that many UTF-16 units with no terminator; length 0 is
// an empty slot. Bytes after the sixteenth slot are ignored, and a null buffer of size 0 fails at
// slot 0.
std::optional<std::vector<std::u16string>> ParseStringBlock(const unsigned char* data, std::size_t size,
                                                            std::string* error) {
  if (!data && size != 0) return Fail(error, "no string block data");
  Reader r(data, size);
  std::vector<std::u16string> texts(kStringsPerBlock);
  for (std::size_t i = 0; i < kStringsPerBlock; ++i) {
    std::uint16_t length;
    // Dividing remaining() avoids overflow, and an odd trailing byte is not counted.
    if (!r.U16(&length) || r.remaining() / 2 < length)
      return Fail(error, "string " + std::to_string(i) + " of the block truncated");
    texts[i].reserve(length);
    for (std::uint16_t k = 0; k < length; ++k) {
      std::uint16_t c = 0;
      r.U16(&c);  // cannot fail: the length was checked against what remains
      texts[i].push_back(static_cast<char16_t>(c));
    }
  }
  return texts;
}

#ifndef _WIN32
std::optional<DialogTemplate> LoadDialog(HINSTANCE module, int id) {
  // Only ids that fit the 16-bit ordinal form can name a dialog.
  if (id < 0 || id > 0xFFFF) return std::nullopt;
  auto entries = ModuleEntries(module);
  if (!entries) return std::nullopt;
  const ResourceEntry* e = FindEntry(*entries, kResourceTypeDialog, static_cast<std::uint32_t>(id));
  if (!e) return std::nullopt;
  auto dialog = ParseDialogTemplate(e->data.data(), e->data.size());
  if (dialog) dialog->language = e->language;
  return dialog;
}

std::optional<std::u16string> LoadStringResource(HINSTANCE module, unsigned id, std::uint16_t* language) {
  if (id > 0xFFFF) return std::nullopt;
  auto entries = ModuleEntries(module);
  if (!entries) return std::nullopt;
  // E.g. id 117 is block 8, slot 5; IDS_FILM_FIRST 2000 is block 126, slot 0.
  const ResourceEntry* e = FindEntry(*entries, kResourceTypeString, id / kStringsPerBlock + 1);
  if (!e) return std::nullopt;
  auto texts = ParseStringBlock(e->data.data(), e->data.size());
  if (!texts) return std::nullopt;
  std::u16string& text = (*texts)[id % kStringsPerBlock];
  // An empty slot counts as no text.
  if (text.empty()) return std::nullopt;
  if (language) *language = e->language;
  return std::move(text);
}

std::vector<std::pair<unsigned, std::u16string>> AllStrings(HINSTANCE module) {
  std::vector<std::pair<unsigned, std::u16string>> all;
  auto entries = ModuleEntries(module);
  if (!entries) return all;
  for (const ResourceEntry& e : *entries) {
    // nameId 0 would underflow nameId - 1, and string-named blocks have no id range.
    if (e.typeId != kResourceTypeString || e.nameId == 0 || e.nameId == 0xFFFFFFFFu) continue;
    auto texts = ParseStringBlock(e.data.data(), e.data.size());
    if (!texts) continue;
    for (std::size_t i = 0; i < kStringsPerBlock; ++i)
      if (!(*texts)[i].empty())
        all.emplace_back(static_cast<unsigned>((e.nameId - 1) * kStringsPerBlock + i), std::move((*texts)[i]));
  }
  // Entries come in file order, so ids are sorted here.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return all;
}
#endif

}  // namespace win

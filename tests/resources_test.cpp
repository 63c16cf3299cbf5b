// The rollout dialog and string table as the resource compiler wrote them into the module, read
// back through the stand-in's resource reader; and the reader's behaviour on damaged input.
#ifndef _WIN32
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "exposure/exposure_params.h"
#include "loader/dynamic_library.h"
#include "resources/resource_ids.h"
#include "win/resources.h"

static_assert(IDD_EXPOSURE_CTRL == kRolloutDialogId, "resource header and parameter ids disagree");
static_assert(IDS_ROLLOUT_TITLE == kRolloutTitleStringId, "resource header and parameter ids disagree");
static_assert(IDS_FILM_FIRST == kFirstFilmNameStringId, "resource header and parameter ids disagree");

namespace {

using Bytes = std::vector<unsigned char>;

// Language id that every compiled entry is expected to carry; the tests compare it on the dialog
// header, on each loaded string and on each string-table block.
constexpr std::uint16_t kBulgarian = 1026;
// Predefined class ordinals. A dialog item that uses one stores the ordinal instead of a class
// name, so its parsed className stays empty and classAtom holds this value.
constexpr std::uint16_t kStaticAtom = 0x0082;
constexpr std::uint16_t kComboBoxAtom = 0x0085;

// One module handle is opened per suite and shared by every test. Each helper re-reads its data on
// every call, so a test can patch its own copy without affecting the others.
class ModuleResourcesTest : public ::testing::Test {
 protected:
  // If Open fails, the assertion reports the loader's error text and handle_ stays null.
  static void SetUpTestSuite() {
    std::string error;
    handle_ = dynlib::Open(VELKAR_MODULE_PATH, &error);
    ASSERT_NE(handle_, nullptr) << error;
  }
  // The handle is reset after closing, so nothing in a later suite can reuse a closed handle.
  static void TearDownTestSuite() {
    dynlib::Close(handle_);
    handle_ = nullptr;
  }
  // The loader's opaque handle is passed to the resource reader as the module instance.
  static HINSTANCE Module() { return static_cast<HINSTANCE>(handle_); }
  // The compiled resource file: in the Linux builds as the module carries it, in the Windows
  // builds as the resource compiler wrote it (the DLL carries its entries in .rsrc instead).
  static Bytes Blob() {
#ifdef _WIN32
    // On Windows the DLL keeps its entries in its own section layout, not in the file layout, so
    // the file from disk is the only source of those bytes.
    return CompiledFile();
#else
    // The module's blob is copied into a vector, so the returned bytes no longer point into the
    // module's memory.
    win::ResourceBlob blob = win::ModuleResources(Module());
    return Bytes(blob.data, blob.data + blob.size);
#endif
  }
  static Bytes CompiledFile() {
    std::ifstream in(VELKAR_RESOURCE_FILE, std::ios::binary);
    // EXPECT rather than ASSERT, because the helper must return a value. An unreadable file yields
    // an empty vector, which the callers' checks then reject.
    EXPECT_TRUE(in) << VELKAR_RESOURCE_FILE;
    // The extra parentheses keep the declaration from being parsed as a function declaration.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static std::vector<win::ResourceEntry> Entries() {
    Bytes bytes = Blob();
    std::string error;
    auto entries = win::ParseResourceFile(bytes.data(), bytes.size(), &error);
    // On failure the parser fills error. An empty list is returned, so callers fail on their size
    // checks instead of dereferencing an empty result.
    EXPECT_TRUE(entries) << error;
    return entries ? *entries : std::vector<win::ResourceEntry>{};
  }
  static Bytes DialogBytes() {
    // Takes the first dialog entry whose numeric name is 101.
    for (const win::ResourceEntry& e : Entries())
      if (e.typeId == win::kResourceTypeDialog && e.nameId == 101) return e.data;
    // The failure is non-fatal. The empty bytes returned then make the later template parse fail.
    ADD_FAILURE() << "no dialog 101";
    return {};
  }

 private:
  // Null before SetUpTestSuite and after TearDownTestSuite.
  static void* handle_;
};
void* ModuleResourcesTest::handle_ = nullptr;

#ifdef _WIN32
// Each parsed entry of the compiled file must be found in the DLL with identical bytes and the
// same language, and the file must hold exactly eight entries.
TEST_F(ModuleResourcesTest, ModuleCarriesExactlyTheCompiledEntries) {
  const std::vector<win::ResourceEntry> compiled = Entries();
  ASSERT_EQ(compiled.size(), 8u);  // the dialog and seven string-table blocks
  for (const win::ResourceEntry& e : compiled) {
    // Tags any failure inside the loop with the entry's type and id.
    SCOPED_TRACE("type " + std::to_string(e.typeId) + ", id " + std::to_string(e.nameId));
    std::uint16_t language = 0;
    win::ResourceBlob got = win::FindModuleResource(Module(), e.typeId, e.nameId, &language);
    ASSERT_NE(got.data, nullptr);
    EXPECT_EQ(Bytes(got.data, got.data + got.size), e.data);
    EXPECT_EQ(language, e.language);
  }
  // The program that loads the module carries no resources of the module's; a null handle none.
  auto* self = static_cast<HINSTANCE>(dynlib::Program());
  EXPECT_EQ(win::FindModuleResource(self, win::kResourceTypeDialog, 101).data, nullptr);
  EXPECT_FALSE(win::LoadDialog(self, 101));
  EXPECT_FALSE(win::LoadStringResource(self, 116));
  // A null handle must give empty results rather than crash, for each of the four readers.
  EXPECT_EQ(win::FindModuleResource(nullptr, win::kResourceTypeDialog, 101).data, nullptr);
  EXPECT_FALSE(win::LoadDialog(nullptr, 101));
  EXPECT_FALSE(win::LoadStringResource(nullptr, 116));
  EXPECT_TRUE(win::AllStrings(nullptr).empty());
}
#else
// Outside Windows the module embeds the compiled file itself, so the blob must equal the file byte
// for byte.
TEST_F(ModuleResourcesTest, ModuleCarriesExactlyTheCompiledFile) {
  Bytes blob = Blob();
  ASSERT_FALSE(blob.empty());
#ifdef VELKAR_RESOURCE_FILE
  std::ifstream in(VELKAR_RESOURCE_FILE, std::ios::binary);
  ASSERT_TRUE(in) << VELKAR_RESOURCE_FILE;
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(blob, file);
#endif
  // The program that loads the module carries no resources of its own, although dlsym on its
  // handle reaches the module's symbols once the module is in the global scope; a null handle
  // carries none either.
  void* global = dlopen(VELKAR_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
  ASSERT_NE(global, nullptr) << dlerror();
  void* self = dynlib::Program();
  // This proves the symbol is reachable from the program's handle. The null on the next line
  // therefore shows that ModuleResources does not accept the module's data merely because a lookup
  // through the handle finds it.
  EXPECT_NE(dlsym(self, WIN_MODULE_RESOURCE_DATA_SYMBOL), nullptr);
  EXPECT_EQ(win::ModuleResources(static_cast<HINSTANCE>(self)).data, nullptr);
  dlclose(global);
  EXPECT_EQ(win::ModuleResources(nullptr).size, 0u);
  EXPECT_FALSE(win::LoadDialog(nullptr, 101));
  EXPECT_FALSE(win::LoadStringResource(nullptr, 116));
  EXPECT_TRUE(win::AllStrings(nullptr).empty());
}
#endif

// The header must come back field by field. Version 1 with signature 0xFFFF marks the extended
// template form. Empty strings with ids of 0 mean no menu, class or title is given.
TEST_F(ModuleResourcesTest, DialogHeader) {
  auto d = win::LoadDialog(Module(), 101);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->dialogVersion, 1);
  EXPECT_EQ(d->signature, 0xFFFF);
  EXPECT_EQ(d->language, kBulgarian);
  EXPECT_EQ(d->helpId, 0u);
  EXPECT_EQ(d->style, 0x40080048u);
  EXPECT_EQ(d->exStyle, 0u);
  EXPECT_EQ(d->x, 0);
  EXPECT_EQ(d->y, 0);
  EXPECT_EQ(d->cx, 212);
  EXPECT_EQ(d->cy, 226);
  EXPECT_EQ(d->menu, u"");
  EXPECT_EQ(d->menuId, 0);
  EXPECT_EQ(d->windowClass, u"");
  EXPECT_EQ(d->windowClassId, 0);
  EXPECT_EQ(d->title, u"");
  EXPECT_EQ(d->pointSize, 8);
  EXPECT_EQ(d->weight, 400);
  EXPECT_EQ(d->italic, 0);
  EXPECT_EQ(d->charset, 1);
  EXPECT_EQ(d->typeface, u"MS Shell Dlg");
  // Only dialog 101 exists, so 102 must be refused.
  EXPECT_FALSE(win::LoadDialog(Module(), 102));
}

TEST_F(ModuleResourcesTest, DialogControls) {
  // Style words are compared as whole values, exactly as compiled.
  constexpr std::uint32_t kLabel = 0x50020000, kField = 0x50010000, kSpinner = 0x50030000, kList = 0x50210003;
  struct Control {
    std::int32_t id;
    const char16_t* className;  // nullptr: the predefined class of `atom`
    std::uint16_t atom;
    const char16_t* text;
    std::int16_t x, y, cx, cy;
    std::uint32_t style;
  };
  // Listed in template order, which is not screen order (the "Mode" label at y 7 comes late).
  // Labels use id -1, and custom controls carry placeholder texts.
  const Control kControls[] = {
      {-1, nullptr, kStaticAtom, u"Shutter speed", 7, 51, 92, 10, kLabel},
      {1001, u"CustEdit", 0, u"Custom1", 114, 49, 76, 10, kField},
      {1002, u"SpinnerControl", 0, u"Custom2", 194, 49, 12, 10, kSpinner},
      {-1, nullptr, kStaticAtom, u"f-number", 7, 65, 92, 10, kLabel},
      {1003, u"CustEdit", 0, u"Custom1", 114, 63, 76, 10, kField},
      {1004, u"SpinnerControl", 0, u"Custom2", 194, 63, 12, 10, kSpinner},
      {-1, nullptr, kStaticAtom, u"ISO", 7, 79, 92, 11, kLabel},
      {1005, u"CustEdit", 0, u"Custom1", 114, 77, 76, 10, kField},
      {1006, u"SpinnerControl", 0, u"Custom2", 194, 77, 12, 10, kSpinner},
      {1008, u"CustButton", 0, u"Custom3", 114, 21, 92, 11, kField},
      {-1, nullptr, kStaticAtom, u"Exposure value (EV)", 7, 37, 92, 11, kLabel},
      {1009, u"CustEdit", 0, u"Custom1", 114, 35, 76, 10, kField},
      {1010, u"SpinnerControl", 0, u"Custom2", 194, 35, 12, 10, kSpinner},
      {-1, nullptr, kStaticAtom, u"Camera node", 7, 23, 92, 11, kLabel},
      {1011, nullptr, kComboBoxAtom, u"", 114, 5, 92, 98, kList},
      {-1, nullptr, kStaticAtom, u"Mode", 7, 7, 92, 11, kLabel},
      {1012, nullptr, kComboBoxAtom, u"", 114, 91, 92, 98, kList},
      {-1, nullptr, kStaticAtom, u"White balance preset", 7, 94, 92, 11, kLabel},
      {1014, u"ColorSwatch", 0, u"Custom3", 114, 108, 92, 11, kField},
      {-1, nullptr, kStaticAtom, u"White balance", 7, 110, 92, 11, kLabel},
      {-1, nullptr, kStaticAtom, u"Temperature", 7, 127, 92, 11, kLabel},
      {1007, u"CustEdit", 0, u"Custom1", 114, 125, 76, 10, kField},
      {1013, u"SpinnerControl", 0, u"Custom2", 194, 125, 12, 10, kSpinner},
      {1016, nullptr, kComboBoxAtom, u"", 113, 141, 92, 98, kList},
      {-1, nullptr, kStaticAtom, u"Real life film response curves", 7, 144, 106, 11, kLabel},
      {-1, nullptr, kStaticAtom,
       u"If you need more control over the film and more advanced effects controled in postproduction visit:", 7,
       187, 198, 19, kLabel},
      {1015, nullptr, kStaticAtom, u"Velkar exposure control project notes", 7, 208, 198, 10, kLabel},
      {1019, nullptr, kStaticAtom, u"Silver retention (bleach) %", 7, 159, 106, 11, kLabel},
      {1017, u"CustEdit", 0, u"Custom1", 113, 158, 76, 10, kField},
      {1018, u"SpinnerControl", 0, u"Custom2", 193, 158, 12, 10, kSpinner},
      {1020, nullptr, kStaticAtom, u"Plugin v.0.1 for V-Ray 2.40.04", 7, 176, 198, 10, kLabel},
  };

  auto d = win::LoadDialog(Module(), 101);
  ASSERT_TRUE(d);
  // The count is asserted first, so the indexed loop never reads past either array.
  ASSERT_EQ(d->items.size(), std::size(kControls));
  for (std::size_t i = 0; i < std::size(kControls); ++i) {
    const Control& want = kControls[i];
    const win::DialogItem& got = d->items[i];
    SCOPED_TRACE("control #" + std::to_string(i + 1) + ", id " + std::to_string(want.id));
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.classAtom, want.atom);
    // An item that names its class by ordinal must leave className empty, and one named by string
    // must leave classAtom 0.
    EXPECT_EQ(got.className, want.className ? want.className : u"");
    // Every item text is a string, never a numeric id.
    EXPECT_EQ(got.textId, 0);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
    EXPECT_EQ(got.style, want.style);
    EXPECT_EQ(got.exStyle, 0u);
    EXPECT_EQ(got.helpId, 0u);
  }
}

TEST_F(ModuleResourcesTest, StringTable) {
  // Ids 102 to 117 are contiguous, and the film names follow from 2000.
  std::vector<std::pair<unsigned, std::u16string>> want = {
      {102, u"Shutter speed"},
      {103, u"f-number"},
      {104, u"ISO"},
      {105, u"From VRay camera"},
      {106, u"From EV parameter"},
      {107, u"Photographic"},
      {108, u"EV"},
      {109, u"Custom"},
      {110, u"Neutral"},
      {111, u"Daylight"},
      {112, u"D75"},
      {113, u"D65"},
      {114, u"D55"},
      {115, u"D50"},
      {116, u"V-Ray Exposure Control (Mod. by Velkar)"},
      {117, u"Temperature"},
  };
  const char16_t* const kFilms[] = {
      u"Neutral", u"Agfacolor Futura 100", u"Agfacolor Futura 200", u"Agfacolor Futura 400",
      u"Agfacolor Futura II 100", u"Agfacolor Futura II 200", u"Agfacolor Futura II 400",
      u"Agfacolor HDC 100 plus", u"Agfacolor HDC 200 plus", u"Agfacolor HDC 400 plus", u"Agfacolor OptimaII 100",
      u"Agfacolor OptimaII 200", u"Agfacolor Ultra 50", u"Agfacolor Vista 100", u"Agfacolor Vista 200",
      u"Agfacolor Vista 400", u"Agfacolor Vista 800", u"AgfaChrome rsx2 050", u"AgfaChrome rsx2 100",
      u"AgfaChrome rsx2 200", u"Advantix 100", u"Advantix 200", u"Advantix 400", u"Dscs315_1", u"Dscs315_2",
      u"Dscs315_3", u"Dscs315_4", u"Dscs315_5", u"Dscs315_6", u"Ektachrome 100 plusCD", u"Ektachrome 320T",
      u"Ektachrome 400X", u"Ektachrome 64", u"Ektachrome 64T", u"Ektachrome E100S", u"Ektachrome 100", u"F125",
      u"F250", u"F400", u"FP2900Z", u"FCI", u"Gold 100", u"Gold 200", u"Kodachrome 200", u"Kodachrome 25",
      u"Kodachrome 64", u"Max Zoom 800", u"Portra 100T", u"Portra 160NC", u"Portra 160VC", u"Portra 400NC",
      u"Portra 400VC", u"Portra 800", u"Agfapan apx 025 CD BW", u"Agfapan apx 100 CD BW",
      u"Agfapan apx 400 CD BW", u"Agfapan apx 400 sCD BW", u"Eastman DoubleX NegCD4min BW",
      u"Eastman DoubleX NegCD5min BW", u"Eastman DoubleX NegCD6min BW", u"Eastman DoubleX NegCD12min BW",
      u"Kaf2001 BW", u"Kaf3000 BW", u"Kai0311 BW", u"Kai0372 BW", u"Kai1010 BW", u"Optura981111 BW",
      u"Optura981111.SLRR BW", u"Optura981113 BW", u"Optura981114 BW", u"Sony DXC 9000 BW",
  };
  static_assert(std::size(kFilms) == 71, "one name per film curve");
  // 71 names take ids 2000 to 2070, so with the 16 above the list holds 87.
  for (unsigned k = 0; k < std::size(kFilms); ++k) want.emplace_back(2000 + k, kFilms[k]);
  ASSERT_EQ(want.size(), 87u);

  // Exactly these texts and nothing else: every other id of the blocks is empty.
  EXPECT_EQ(win::AllStrings(Module()), want);

  for (const auto& [id, text] : want) {
    std::uint16_t language = 0;
    auto got = win::LoadStringResource(Module(), id, &language);
    ASSERT_TRUE(got) << id;
    EXPECT_EQ(*got, text) << id;
    EXPECT_EQ(language, kBulgarian) << id;
  }
  // Empty slots of the blocks that hold texts, and ids of blocks that do not exist.
  for (unsigned id : {96u, 101u, 118u, 127u, 1999u, 2071u, 2079u, 0u, 2080u, 65535u})
    EXPECT_FALSE(win::LoadStringResource(Module(), id)) << id;

  // The language is checked on the block entries themselves as well as through LoadStringResource.
  for (const win::ResourceEntry& e : Entries()) {
    if (e.typeId != win::kResourceTypeString) continue;
    EXPECT_EQ(e.language, kBulgarian) << "block " << e.nameId;
  }
}

// Compares every field the parser fills, covering both the numeric and the named forms of type and
// name.
bool SameEntry(const win::ResourceEntry& a, const win::ResourceEntry& b) {
  return a.typeId == b.typeId && a.typeName == b.typeName && a.nameId == b.nameId && a.name == b.name &&
         a.language == b.language && a.data == b.data;
}

// Each prefix lives in a buffer of exactly its length, so AddressSanitizer reports any read past it.
TEST_F(ModuleResourcesTest, EveryPrefixIsRefusedOrParsedWithinBounds) {
  // n runs over every proper prefix, from the empty one to size − 1.
  const Bytes file = Blob();
  const std::vector<win::ResourceEntry> full = Entries();
  ASSERT_EQ(full.size(), 8u);  // the dialog and seven string-table blocks
  for (std::size_t n = 0; n < file.size(); ++n) {
    Bytes prefix(file.begin(), file.begin() + n);
    std::string error;
    auto entries = win::ParseResourceFile(prefix.data(), prefix.size(), &error);
    // A refused prefix must still say why.
    if (!entries) {
      EXPECT_FALSE(error.empty()) << n;
      continue;
    }
    // What a prefix yields is the entries that lie wholly inside it (the last one may lack
    // only its padding).
    ASSERT_LE(entries->size(), full.size()) << n;
    // Entries are compared positionally with the full parse, so a prefix may only drop trailing
    // entries, never alter or reorder one.
    for (std::size_t i = 0; i < entries->size(); ++i) EXPECT_TRUE(SameEntry((*entries)[i], full[i])) << n;
  }

  // Within an entry the data has no slack: any shorter dialog or string block is damaged.
  for (const win::ResourceEntry& e : full) {
    // Every strictly shorter length, including zero, must be refused.
    for (std::size_t n = 0; n < e.data.size(); ++n) {
      Bytes prefix(e.data.begin(), e.data.begin() + n);
      std::string error;
      if (e.typeId == win::kResourceTypeDialog)
        EXPECT_FALSE(win::ParseDialogTemplate(prefix.data(), prefix.size(), &error)) << n;
      else
        EXPECT_FALSE(win::ParseStringBlock(prefix.data(), prefix.size(), &error)) << "block " << e.nameId << ", " << n;
      EXPECT_FALSE(error.empty());
    }
  }
}

// Writes value in little-endian order over width bytes. For example, 0x7FFFFFF0 with width 4
// becomes F0 FF FF 7F. at() throws on an offset past the end, so a bad table row fails the test
// instead of writing out of bounds.
void Patch(Bytes& bytes, std::size_t offset, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
}

struct Damage {
  const char* what;
  std::ptrdiff_t offset;  // from the end when negative
  std::uint32_t value;
  // Number of bytes patched: 2 for a word field, 4 for a doubleword field.
  int width;
};

TEST_F(ModuleResourcesTest, DamagedFilesAreRefused) {
  // Offsets 0..31 are the leading empty entry, 32.. the dialog's header.
  const Damage kFileDamage[] = {
      {"header size below its fixed fields", 4, 8, 4},
      {"header size past the end", 36, 0x7FFFFFF0, 4},
      {"data size past the end", 32, 0xFFFFFFF0, 4},
      {"first entry not the empty one", 10, 5, 2},
  };
  // Each damage is applied to a fresh copy, so exactly one field differs from the good file.
  const Bytes file = Blob();
  for (const Damage& d : kFileDamage) {
    Bytes bytes = file;
    // A negative offset counts back from the end, so -2 patches the last two bytes.
    Patch(bytes, d.offset < 0 ? bytes.size() + d.offset : d.offset, d.value, d.width);
    std::string error;
    EXPECT_FALSE(win::ParseResourceFile(bytes.data(), bytes.size(), &error)) << d.what;
    EXPECT_FALSE(error.empty()) << d.what;
  }

  // Fields of the extended header are a word version at 0, a word signature at 2, and the item
  // count at 16. The last two bytes are the final item's extra-data count, so setting it to 4
  // claims bytes that are not there.
  const Damage kDialogDamage[] = {
      {"template version 2", 0, 2, 2},
      {"classic template signature", 2, 0, 2},
      {"more items than the template holds", 16, 32, 2},
      {"extra data of the last item past the end", -2, 4, 2},
  };
  const Bytes dialog = DialogBytes();
  // The unpatched template must parse, so that each refusal below is attributable to its single
  // patched field.
  ASSERT_TRUE(win::ParseDialogTemplate(dialog.data(), dialog.size()));
  for (const Damage& d : kDialogDamage) {
    Bytes bytes = dialog;
    Patch(bytes, d.offset < 0 ? bytes.size() + d.offset : d.offset, d.value, d.width);
    std::string error;
    EXPECT_FALSE(win::ParseDialogTemplate(bytes.data(), bytes.size(), &error)) << d.what;
    EXPECT_FALSE(error.empty()) << d.what;
  }
}

}  // namespace

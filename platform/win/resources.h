// Reading a module's compiled resources: string tables and extended dialog templates, parsed
// from the binary resource-file (.res) format that the resource compiler writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win/module.h"

namespace win {

struct ResourceBlob {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

#ifdef _WIN32
// Resource `id` of `type` in the module's own .rsrc, as FindResource and LoadResource give it,
// in the first language the module has it in; empty when there is none or the handle is null.
ResourceBlob FindModuleResource(HINSTANCE module, std::uint32_t type, std::uint32_t id,
                                std::uint16_t* language = nullptr);
#else
// The compiled resources that a module carries; empty when it carries none or the handle is null.
ResourceBlob ModuleResources(HINSTANCE module);
#endif

// One entry of a resource file. Types and names given by number carry it in typeId/nameId,
// those given by string carry it in typeName/name (and the number is 0xFFFFFFFF).
struct ResourceEntry {
  std::uint32_t typeId = 0xFFFFFFFFu;
  std::u16string typeName;
  std::uint32_t nameId = 0xFFFFFFFFu;
  std::u16string name;
  std::uint16_t language = 0;
  std::vector<unsigned char> data;
};

// Parses a whole resource file. Fails (nullopt, with the reason in *error) on a truncated or
// malformed file instead of reading past its end. The empty entry that opens every 32-bit
// resource file is checked but not returned.
std::optional<std::vector<ResourceEntry>> ParseResourceFile(const unsigned char* data, std::size_t size,
                                                            std::string* error = nullptr);

constexpr std::uint32_t kResourceTypeDialog = 5;
constexpr std::uint32_t kResourceTypeString = 6;

struct DialogItem {
  std::uint32_t helpId = 0;
  std::uint32_t exStyle = 0;
  std::uint32_t style = 0;
  std::int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::int32_t id = 0;
  std::uint16_t classAtom = 0;  // predefined class (0x0080 button ... 0x0085 combo box); 0 if named
  std::u16string className;     // the class name when the class is given by string
  std::uint16_t textId = 0;     // a resource id given as the text (0xFFFF form); 0 if text
  std::u16string text;
};

struct DialogTemplate {
  std::uint16_t dialogVersion = 0;  // 1 for an extended template
  std::uint16_t signature = 0;      // 0xFFFF for an extended template
  std::uint16_t language = 0;
  std::uint32_t helpId = 0;
  std::uint32_t exStyle = 0;
  std::uint32_t style = 0;
  std::int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::u16string menu;
  std::uint16_t menuId = 0;         // the menu's resource id when given by number
  std::u16string windowClass;
  std::uint16_t windowClassId = 0;  // the class atom when given by number
  std::u16string title;
  std::uint16_t pointSize = 0;
  std::uint16_t weight = 0;
  std::uint8_t italic = 0;
  std::uint8_t charset = 0;
  std::u16string typeface;
  std::vector<DialogItem> items;
};

// Parses an extended dialog template (DIALOGEX) from the bytes of a dialog resource.
std::optional<DialogTemplate> ParseDialogTemplate(const unsigned char* data, std::size_t size,
                                                  std::string* error = nullptr);

// The 16 texts of one string-table block (block n holds the ids 16 * (n - 1) to 16 * n - 1).
std::optional<std::vector<std::u16string>> ParseStringBlock(const unsigned char* data, std::size_t size,
                                                            std::string* error = nullptr);

// Dialog `id` of the module, or nullopt when the module has no such dialog. `language` is the
// resource's language.
std::optional<DialogTemplate> LoadDialog(HINSTANCE module, int id);

// String `id` of the module's string table, or nullopt when the module has no text under that id
// (an empty slot of a block counts as none). `language` is set when given.
std::optional<std::u16string> LoadStringResource(HINSTANCE module, unsigned id, std::uint16_t* language = nullptr);

// All non-empty texts of the module's string table, by id.
std::vector<std::pair<unsigned, std::u16string>> AllStrings(HINSTANCE module);

}  // namespace win

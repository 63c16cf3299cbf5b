// The Windows builds' resource functions: a module's dialog and string table come from its own
// .rsrc through FindResource, LoadResource and LoadString, with the handle the module gave.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>

#include "win/resources.h"

namespace win {
namespace {

constexpr unsigned kStringsPerBlock = 16;

BOOL CALLBACK FirstLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found) {
  *reinterpret_cast<WORD*>(found) = language;
  return FALSE;  // the first one is enough
}

// The first language the module has resource `id` of `type` in; false when it has none.
bool ResourceLanguage(HMODULE module, std::uint32_t type, std::uint32_t id, WORD* language) {
  *language = 0xFFFF;
  EnumResourceLanguagesW(module, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(id), FirstLanguage,
                         reinterpret_cast<LONG_PTR>(language));
  return *language != 0xFFFF;
}

BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR blocks) {
  if (IS_INTRESOURCE(name))
    reinterpret_cast<std::vector<unsigned>*>(blocks)->push_back(static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name)));
  return TRUE;
}

}  // namespace

ResourceBlob FindModuleResource(HINSTANCE module, std::uint32_t type, std::uint32_t id, std::uint16_t* language) {
  if (!module || type > 0xFFFF || id == 0 || id > 0xFFFF) return {};
  WORD lang;
  if (!ResourceLanguage(module, type, id, &lang)) return {};
  HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(id), lang);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return {};
  if (language) *language = lang;
  ResourceBlob blob;
  blob.data = static_cast<const unsigned char*>(data);
  blob.size = SizeofResource(module, found);
  return blob;
}

std::optional<DialogTemplate> LoadDialog(HINSTANCE module, int id) {
  if (id <= 0 || id > 0xFFFF) return std::nullopt;
  std::uint16_t language = 0;
  ResourceBlob blob = FindModuleResource(module, kResourceTypeDialog, static_cast<std::uint32_t>(id), &language);
  if (!blob.data) return std::nullopt;
  auto dialog = ParseDialogTemplate(blob.data, blob.size);
  if (dialog) dialog->language = language;
  return dialog;
}

std::optional<std::u16string> LoadStringResource(HINSTANCE module, unsigned id, std::uint16_t* language) {
  if (!module || id > 0xFFFF) return std::nullopt;
  // With no buffer, LoadString hands out where the text lies in the module, and its length.
  const wchar_t* text = nullptr;
  int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || !text) return std::nullopt;
  if (language) {
    WORD lang;
    if (ResourceLanguage(module, kResourceTypeString, id / kStringsPerBlock + 1, &lang)) *language = lang;
  }
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");
  return std::u16string(reinterpret_cast<const char16_t*>(text), static_cast<std::size_t>(length));
}

std::vector<std::pair<unsigned, std::u16string>> AllStrings(HINSTANCE module) {
  std::vector<std::pair<unsigned, std::u16string>> all;
  if (!module) return all;
  std::vector<unsigned> blocks;
  EnumResourceNamesW(module, MAKEINTRESOURCEW(kResourceTypeString), CollectName, reinterpret_cast<LONG_PTR>(&blocks));
  for (unsigned block : blocks) {
    for (unsigned k = 0; k < kStringsPerBlock; ++k) {
      const unsigned id = (block - 1) * kStringsPerBlock + k;
      if (auto text = LoadStringResource(module, id)) all.emplace_back(id, std::move(*text));
    }
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return all;
}

}  // namespace win

#endif

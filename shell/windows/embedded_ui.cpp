#include "shell/windows/embedded_ui.h"

#include <windows.h>

namespace vorn::shell {
namespace {

struct EmbeddedFile {
  std::string_view path;
  int id;
};

constexpr EmbeddedFile kFiles[] = {
#include "embedded_ui_table.h"
};

}  // namespace

std::optional<std::string_view> embeddedUiFile(std::string_view path) {
  for (const EmbeddedFile& file : kFiles) {
    if (file.path != path) continue;
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(file.id), RT_RCDATA);
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) return std::nullopt;
    // Resources stay mapped for the life of the process.
    return std::string_view(static_cast<const char*>(bytes), SizeofResource(module, found));
  }
  return std::nullopt;
}

}  // namespace vorn::shell

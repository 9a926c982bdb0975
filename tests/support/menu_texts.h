// A built menu (commands/commands.h) as the texts a user reads, for tests
// that compare whole menus: "-" for a separator, "[name]" for a submenu or
// the recent-file list; and the context menus' entries that would do
// nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.h"

namespace zandrel::test {

inline std::vector<std::string> Texts(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const MenuEntry& e : entries) {
    switch (e.kind) {
      case MenuEntry::Kind::kSeparator: out.push_back("-"); break;
      case MenuEntry::Kind::kCommand: out.push_back(e.text); break;
      default: out.push_back("[" + e.text + "]");
    }
  }
  return out;
}

// "<menu>: <text>" for each entry of the four context menus whose command
// has no body.
inline std::vector<std::string> ContextEntriesWithoutBody(const CommandRegistry& registry) {
  std::vector<std::string> out;
  for (std::string_view name : kContextMenuNames) {
    for (const MenuEntry& e : registry.ContextMenu(name)) {
      if (e.kind == MenuEntry::Kind::kCommand && !registry.HasBody(e.id)) out.push_back(std::string(name) + ": " + e.text);
    }
  }
  return out;
}

}  // namespace zandrel::test

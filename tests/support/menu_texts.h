// A built menu (commands/commands.h) as the texts a user reads, for tests
// that compare whole menus: "-" for a separator, "[name]" for a submenu or
// the recent-file list.
#pragma once

#include <string>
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

}  // namespace zandrel::test

/*
 * Builds the typed getters and setters of SettingsStore on its Read and Write, a map-backed store
 * keyed by the pair (section, key), and the process-wide choice of current store. Values stay text
 * throughout, and only GetInt interprets them.
 */
#include "platform/settings.h"

#include <charconv>

namespace zandrel {
namespace {

// Handed out by CurrentSettings whenever g_store is null, so values written before any store is
// installed land here.
MemorySettings g_defaultStore;
SettingsStore* g_store = nullptr;

// Strips only spaces and tabs at both ends, so a value written by hand with padding still parses.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

int SettingsStore::GetInt(std::string_view section, std::string_view key, int fallback) const {
  const std::optional<std::string> text = Read(section, key);
  if (!text) return fallback;
  const std::string_view s = Trimmed(*text);
  int value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars reads digits without the locale and must both succeed and consume the whole trimmed
  // text. For example, " 42 " gives 42, while "42x" stops early and "99999999999" overflows, and
  // both give |fallback|.
  return (ec == std::errc() && end == s.data() + s.size()) ? value : fallback;
}

void SettingsStore::SetInt(std::string_view section, std::string_view key, int value) {
  Write(section, key, std::to_string(value));
}

std::string SettingsStore::GetString(std::string_view section, std::string_view key, std::string_view fallback) const {
  std::optional<std::string> text = Read(section, key);
  return text ? std::move(*text) : std::string(fallback);
}

std::optional<std::string> MemorySettings::Read(std::string_view section, std::string_view key) const {
  const auto it = values_.find(std::pair<std::string, std::string>(section, key));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemorySettings::Write(std::string_view section, std::string_view key, std::string_view value) {
  values_[{std::string(section), std::string(key)}] = std::string(value);
}

SettingsStore& CurrentSettings() { return g_store ? *g_store : g_defaultStore; }

SettingsStore* SetSettingsStore(SettingsStore* store) {
  SettingsStore* previous = g_store;
  g_store = store;
  return previous;
}

}  // namespace zandrel

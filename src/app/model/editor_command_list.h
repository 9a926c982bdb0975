// The editor's command list: one function declares every command of the
// editor into its registry, the menu bar first, then each feature's
// commands. The registry's menus, context menus, toolbar and keys follow
// from the declarations alone (each place carries its order), so the list is
// kept in the order of the menu bar by where each feature's commands first
// show, for a reader.
//
// What the commands need from outside the core comes in one struct: the
// view's model, how Copy Position reaches the desktop clipboard, the
// application's own actions and the five features' dialogs. The main frame
// gives its Qt implementations; a test gives the interfaces themselves,
// whose methods answer "cancelled" (or do nothing).
#pragma once

#include <functional>
#include <string>

#include "commands/commands.h"

namespace zandrel {

class AppActions;
class DeviceDialogs;
class NoteDialogs;
class ProcessingDialogs;
class SoundDesignDialogs;
class ToolDialogs;
class ViewModel;

// Each must outlive the registry.
struct EditorCommandDeps {
  ViewModel& view;
  // Puts a text on the desktop clipboard (Copy Position); unset, Copy
  // Position does nothing.
  std::function<void(const std::string&)> copyText;
  AppActions& app;
  ProcessingDialogs& processing;
  NoteDialogs& notes;
  SoundDesignDialogs& soundDesign;
  DeviceDialogs& device;
  ToolDialogs& tools;
};

void DeclareEditorCommands(CommandRegistry& registry, const EditorCommandDeps& deps);

}  // namespace zandrel

// The application's and the main frame's own commands: New, Open..., Save
// Wav..., New Empty 1s Sample, printing, Exit, Customize... and About. What
// they do is the application's (windows, files, the printer): their bodies
// call AppActions, which the main frame implements and which does nothing
// unless overridden (the editor's command list is declared without a window
// in tests). User-interface thread only.
#pragma once

#include "commands/commands.h"

namespace zandrel {

class AppActions {
 public:
  virtual ~AppActions() = default;
  virtual void New() {}
  virtual void Open() {}
  // Saving always asks for a file name (Ctrl+S too).
  virtual void SaveAs() {}
  virtual void NewEmptySample() {}
  virtual void Print() {}
  virtual void PrintPreview() {}
  virtual void PrintSetup() {}
  virtual void Exit() {}
  virtual void Customize() {}
  virtual void About() {}
};

// |actions| must outlive the registry.
void DeclareAppCommands(CommandRegistry& registry, AppActions& actions);

}  // namespace zandrel

/*
 * Adapts the editor's CommandContext to the shared processing runner. It copies the document, the
 * view's loop selection, the message host, the task host and a playback-stop callback into a
 * ProcessingContext. It also registers each listed processing command with a body that calls this
 * adapter.
 */
#include "processing/processing_commands.h"

#include "processing/registered_commands.h"

namespace zandrel {

ProcessingResult RunProcessingCommand(const ProcessingCommand& command, CommandContext& context) {
  const ViewSelection& selection = context.Selection();
  ProcessingContext processing;
  processing.doc = context.Document();
  processing.selection = SelectionState{selection.loopIn, selection.loopOut, selection.loopPlayback};
  processing.messages = &context.Messages();
  // The lambda holds |context| by reference, which is valid only while the runner is still
  // running.
  processing.stopPlayback = [&context] { context.StopPlayback(); };
  processing.tasks = context.Tasks();
  return RunProcessingCommand(command, processing);
}

void DeclareProcessingCommands(CommandRegistry& registry) {
  // Always enabled: without audio the command says so itself.
  for (const ProcessingCommand* c : RegisteredProcessingCommands())
    registry.Add(CommandFrom(*c, [c](CommandContext& context) { RunProcessingCommand(*c, context); }));
}

}  // namespace zandrel

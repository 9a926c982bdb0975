// The sampling and performance tools of the "&Tools" menu: "Mini Sampler
// Player..." plays the instrument live and commits a moved envelope as one
// undoable change when it closes; "Loop Maker (MIDI/MPC to wav)" renders a
// drum pattern onto the loaded kit without changing the document;
// "MultiSample Robot (Midi+Audio)..." samples an external instrument note by
// note and, when the user leaves with "Done", replaces the document's sample
// with the result as one undoable change; "Circular Loop Sampler..." records
// loops from an audio input and loads the chosen take as the document's
// audio, one undoable change. Each tool's dialog comes through ToolDialogs
// (tool_dialogs.h; the Qt dialogs are in tools/ui).
#pragma once

#include "commands/commands.h"
#include "tools/tool_dialogs.h"

namespace zandrel {

namespace cmd {
inline constexpr int kLoopMaker = 32835;
inline constexpr int kMiniSamplerPlayer = 32892;
inline constexpr int kMultisampleRobot = 32839;
inline constexpr int kCircularLoopSampler = 32917;
}  // namespace cmd

// |dialogs| must outlive the registry.
void DeclareToolCommands(CommandRegistry& registry, ToolDialogs& dialogs);

void OnMiniSamplerPlayer(CommandContext& context, ToolDialogs& dialogs);
void OnLoopMaker(CommandContext& context, ToolDialogs& dialogs);
void OnMultisampleRobot(CommandContext& context, ToolDialogs& dialogs);
void OnCircularLoopSampler(CommandContext& context, ToolDialogs& dialogs);

}  // namespace zandrel

/*
 * Registers the four "&Tools" menu commands and implements their handlers. Each handler takes the
 * open document from the CommandContext, runs the tool's modal dialog through ToolDialogs and
 * takes whatever the dialog hands back into the document. The robot and the circular loop sampler
 * ask SaveModified first and leave when it refuses. The mini sampler player and the loop maker
 * instead require audio and instrument regions to be loaded.
 */
#include "tools/tool_commands.h"

#include "platform/message_host.h"
#include "tools/envelope_command.h"
#include "tools/sampling/loop_take_intake.h"
#include "tools/sampling/multisample_intake.h"

namespace zandrel {

void DeclareToolCommands(CommandRegistry& r, ToolDialogs& dialogs) {
  r.Add({.id = cmd::kLoopMaker,
         .text = "Loop Maker (MIDI/MPC to wav)",
         .menus = {{"&Tools", 200}},
         .run = WithDocument(OnLoopMaker, dialogs)});
  r.Add({.id = cmd::kMiniSamplerPlayer,
         .text = "Mini Sampler Player...",
         .menus = {{"&Tools", 201}},
         .run = WithDocument(OnMiniSamplerPlayer, dialogs)});
  r.Add({.id = cmd::kMultisampleRobot,
         .text = "MultiSample Robot (Midi+Audio)...",
         .menus = {{"&Tools", 202}},
         .run = WithDocument(OnMultisampleRobot, dialogs)});
  r.Add({.id = cmd::kCircularLoopSampler,
         .text = "Circular Loop Sampler...",
         .menus = {{"&Tools", 203}},
         .run = WithDocument(OnCircularLoopSampler, dialogs)});
}

void OnCircularLoopSampler(CommandContext& c, ToolDialogs& dialogs) {
  // A refused save ends the command before the dialog opens, because the chosen take will replace
  // the document's audio.
  if (!c.SaveModified()) return;
  CQuorvelDoc& doc = *c.Document();
  c.StopPlayback();
  const std::optional<LoopSamplerTake> take = dialogs.RunCircularLoopSampler(doc.GetLog());
  if (!take) return;
  // An OK with no take (tool_dialogs.h allows empty audio) is reported to the user instead of
  // being taken in as silence.
  if (take->audio.empty()) {
    ShowMessage(kNoTakeText);
    return;
  }
  const LoopIntakeResult result = TakeLoopIntoDocument(doc, take->audio, take->tempoText, take->barsText);
  // Only a take that actually changed the document switches the timeline to beats and writes the
  // intake report to the log.
  if (!result.changed) return;
  c.View().ShowTimelineInBeats();
  if (LogSink* log = doc.GetLog()) log->AppendLog(result.log);
}

void OnMiniSamplerPlayer(CommandContext& c, ToolDialogs& dialogs) {
  CQuorvelDoc& doc = *c.Document();
  c.StopPlayback();
  if (!doc.HasAudio()) {
    ShowMessage(kNoAudioOpenFileText, MessageIcon::Information);
    return;
  }
  // Both the instrument flag and at least one region are needed, since the player plays regions
  // over the loaded audio.
  if (!doc.instrument.hasInstrument || doc.instrument.regions.empty()) {
    ShowMessage("No instrument regions found. Please create regions first.", MessageIcon::Information);
    return;
  }
  c.StopPlayback();
  // The sliders played on the synth only; a moved envelope becomes one
  // undoable change of the document now that nothing plays.
  if (const std::optional<PlayerEnvelope> kept = dialogs.RunMiniSamplerPlayer(doc.audio, doc.instrument))
    CommitEnvelope(doc, kept->attack, kept->release);
}

void OnLoopMaker(CommandContext& c, ToolDialogs& dialogs) {
  CQuorvelDoc& doc = *c.Document();
  // No SaveModified here: the loop maker renders into a file of its own and leaves the document as
  // it is.
  if (!doc.HasAudio() || doc.instrument.regions.empty()) {
    ShowMessage("Please load a drum kit first.", MessageIcon::Warning);
    return;
  }
  // The audition lambda holds |c| by reference; that is sound only because the dialog is modal and
  // returns before OnLoopMaker does.
  dialogs.RunLoopMaker(doc.audio, doc.instrument, [&c](int root) { c.PlayRegionByRootNote(root); });
}

void OnMultisampleRobot(CommandContext& c, ToolDialogs& dialogs) {
  if (!c.SaveModified()) return;
  // Only leaving with "Done" yields a result; its audio and regions go into the document together.
  const std::optional<MultisampleResult> result = dialogs.RunMultisampleRobot();
  if (!result) return;
  TakeMultisampleIntoDocument(*c.Document(), result->audio, result->regions);
}

}  // namespace zandrel

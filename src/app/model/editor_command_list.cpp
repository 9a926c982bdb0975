#include "app/model/editor_command_list.h"

#include "app/model/app_commands.h"
#include "commands/editor_commands.h"
#include "device/device_commands.h"
#include "kits/kit_commands.h"
#include "notes/note_commands.h"
#include "processing/audio_edit_commands.h"
#include "processing/chop_tempo_commands.h"
#include "processing/loop_commands.h"
#include "processing/pitch_commands.h"
#include "processing/processing_commands.h"
#include "processing/rate_commands.h"
#include "sound_design/loop_synth_commands.h"
#include "sound_design/micro_synth_command.h"
#include "tools/tool_commands.h"
#include "view/model/view_commands.h"

namespace zandrel {

void DeclareEditorCommands(CommandRegistry& r, const EditorCommandDeps& deps) {
  // The menus of the menu bar, the File menu's Export submenu and recent files.
  DeclareMenuBar(r);
  // File: New, Open..., Save Wav..., New Empty 1s Sample, printing, Exit; Customize... (View), About (Help).
  DeclareAppCommands(r, deps.app);
  // File: Append Wav..., Export Selection...; the clipboard (Edit), Add Silence... and the region-list edits.
  DeclareAudioEditCommands(r, deps.processing);
  // File: the Import submenu's kits and the AKAI keygroup export.
  DeclareKitCommands(r);
  // File: the Export submenu's WAV, overview and instrument data; Undo and Redo (Edit).
  DeclareDocumentCommands(r);
  // File: Upload..., Download...; EP Manager... (Tools).
  DeclareDeviceCommands(r, deps.device);
  // Edit: Select All, Deselect, the mouse tools; playback (Play), the display settings (View), the loop keys.
  DeclareViewCommands(r, deps.view, deps.copyText);
  // Edit: Split At Cursor, Remove Selected Region, Delete Wav Data.
  DeclareEditCommands(r);
  // Audio: the fades, levels, dynamics and spectral clean-ups.
  DeclareProcessingCommands(r);
  // Audio: Auto-Tune, Tune/Repitch...; pitch, single regions, Time Stretch..., Pitch Shift..., root notes.
  DeclarePitchCommands(r, deps.processing);
  // Audio: Infinite Sustain Synth, Morpher..., Granular Cloud..., Frequency Cloud... (and the Vocoder).
  DeclareLoopSynthCommands(r, deps.soundDesign);
  // Audio: the micro synth shaper.
  DeclareMicroSynthCommand(r, deps.soundDesign);
  // Selection: the loop crossfades, Align Phase, the loop-point searches and alignments.
  DeclareLoopCommands(r);
  // Region: the auto-chops and the tempo commands.
  DeclareChopTempoCommands(r, deps.processing);
  // ReTime: Double Time, SP-1200 Repitch and the rate conversions.
  DeclareRateCommands(r);
  // Tools: the loop maker, the mini sampler player, the multisample robot, the circular loop sampler.
  DeclareToolCommands(r, deps.tools);
  // Tools: transposition, the two note distributions and the tuning remap.
  DeclareNoteCommands(r, deps.notes);
}

}  // namespace zandrel

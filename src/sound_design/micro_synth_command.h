// "Micro Synth Shaper..." (Audio menu): mixes a synthesised note into the
// loop selection. The command copies the loop's samples and hands them to the
// micro synth dialog (through SoundDesignDialogs, sound_design_dialogs.h).
// On OK the dialog says which note to mix (its engine, knobs, engine states
// and mix); the command then renders the note as long as the loop and mixes
// it with the copy as long work (off the user-interface thread, with
// progress and Cancel), and overwrites the loop in place with the mix: the
// length never changes, so regions and markers stay. One undo entry
// "SimpleSynth" with audio; a Cancel changes nothing. The command runs on the
// user-interface thread.
#pragma once

#include <cstdint>
#include <vector>

#include "commands/commands.h"
#include "sound_design/sound_design_dialogs.h"

namespace zandrel {

namespace cmd {
inline constexpr int kMicroSynth = 32844;
}  // namespace cmd

// The loop the command writes for |choice|: the note rendered over the
// request's loop and mixed with it. Empty when the engine refused the note or
// |progress| said stop (|cancelled| tells which).
std::vector<int16_t> MixMicroSynth(const MicroSynthRequest& request, const MicroSynthChoice& choice,
                                   const WorkProgress& progress, bool& cancelled);

void OnMicroSynth(CommandContext& c, SoundDesignDialogs& dialogs);
// |dialogs| must outlive the registry.
void DeclareMicroSynthCommand(CommandRegistry& registry, SoundDesignDialogs& dialogs);

}  // namespace zandrel

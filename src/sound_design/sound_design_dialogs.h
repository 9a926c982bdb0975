// What the sound design commands ask the user: the micro synth dialog
// ("Micro Synth Shaper...") and the knob dialog of the loop re-synthesis
// tools, with its looping preview. The editor answers with Qt dialogs
// (sound_design/ui, QtSoundDesignDialogs); a test subclasses this and
// overrides only what it scripts.
//
// Every method answers "cancelled" unless overridden: a command asking a
// dialog that nobody shows changes nothing. User-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/parameter_dialogs.h"
#include "sound_design/micro_synth.h"

namespace zandrel {

// What the micro synth dialog works on: the loop's samples (interleaved
// 16-bit), the document's rate and channel count and the root note of the
// note to play.
struct MicroSynthRequest {
  std::vector<int16_t> source;
  uint32_t sampleRate = 44100;
  uint16_t channels = 2;
  int rootNote = 60;
};

// What OK asks for: the note of |engine| with |knobs|, rendered from the
// dialog's engine |states| as they were at OK, mixed into the loop at |mix|
// (0 = the loop alone, 1 = the note alone). The dialog has checked that the
// engine plays the note (ProbeSynth).
struct MicroSynthChoice {
  int engine = kEngineBasic;
  SynthKnobValues knobs;
  float mix = 0.5f;
  std::shared_ptr<SynthStates> states = std::make_shared<SynthStates>();
};

class SoundDesignDialogs {
 public:
  virtual ~SoundDesignDialogs() = default;

  // The micro synth dialog; true for OK, with the note to mix in |choice|.
  virtual bool RunMicroSynth(const MicroSynthRequest& /*request*/, MicroSynthChoice& /*choice*/) { return false; }
  // A loop tool's knob dialog: the values accepted with OK, nothing when the
  // dialog was left any other way. The request's preview plays the tool's
  // result meanwhile.
  virtual std::optional<ParameterValues> AskParameters(const ParameterDialogRequest& /*request*/) {
    return std::nullopt;
  }
};

}  // namespace zandrel

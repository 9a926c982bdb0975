// What the processing commands ask the user, in one place: the pitch and
// time dialogs (Time Stretch, Pitch Shift, Pitch Correction), the chop and
// tempo dialogs (Auto Chop, Adjust Loop to BPM) and the knob dialog (Add
// Silence). The editor answers with Qt dialogs (processing/ui,
// QtProcessingDialogs); a test subclasses this and overrides only what it
// scripts.
//
// Every method answers "cancelled" unless overridden: a command asking a
// dialog that nobody shows changes nothing. The value structs go in as the
// command fills them and come out as the user left them (only on OK).
// User-interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/parameter_dialogs.h"

namespace zandrel {

// The Time Stretch dialog's four values (tempi and beat counts).
struct TimeStretchValues {
  float fromBpm = 120.0f;
  float toBpm = 120.0f;
  float fromBeats = 4.0f;
  float toBeats = 4.0f;
};

// The Pitch Correction dialog's values. In: what was measured; out: the
// target note as typed or picked and the extra cents.
struct PitchCorrectionValues {
  double measuredHz = 0.0;
  std::string noteText;        // name of the nearest note
  double outOfTuneCents = 0.0;
  double extraCents = 0.0;
  std::string targetNoteText;
  std::string labelText = "Measured Frequency";  // or "Root Note Frequency"
};

// The auto-chop dialog's values: in as the settings hold them, out as the
// user left them.
struct AutoChopValues {
  float threshold = 2.5f;  // onset sensitivity, 0.5 .. 8.0 in steps of 0.1
  int minSpacingMs = 50;
  std::string helpText;  // markdown
};

// The Adjust Loop to BPM dialog's values: the current length, rate and
// tempo in; on OK the typed tempo and the target length out.
struct AdjustToBpmValues {
  int64_t currentLength = 0;
  uint32_t sampleRate = 44100;
  double bpm = 120.0;
  int64_t targetLength = 0;
};

class ProcessingDialogs {
 public:
  virtual ~ProcessingDialogs() = default;

  // Pitch and time (pitch_commands.h); each true for OK.
  virtual bool RunTimeStretch(TimeStretchValues& /*values*/) { return false; }
  virtual bool RunPitchShift(int& /*semitones*/) { return false; }
  virtual bool RunPitchCorrection(PitchCorrectionValues& /*values*/) { return false; }
  // Chop and tempo (chop_tempo_commands.h); each true for OK.
  virtual bool RunAutoChop(AutoChopValues& /*values*/) { return false; }
  virtual bool RunAdjustToBpm(AdjustToBpmValues& /*values*/) { return false; }
  // The knob dialog (Add Silence): the values accepted with OK, nothing
  // when the dialog was left any other way.
  virtual std::optional<ParameterValues> AskParameters(const ParameterDialogRequest& /*request*/) {
    return std::nullopt;
  }
};

}  // namespace zandrel

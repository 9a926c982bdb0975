// What the "&Tools" menu's sampling and performance tools ask the user:
// each tool is one modal dialog that plays, records or renders by itself
// and hands back what the document takes in. The editor answers with the Qt
// dialogs (tools/ui, QtToolDialogs); a test subclasses this and overrides
// only what it scripts.
//
// Every method answers as a dialog the user cancelled unless overridden:
// nothing comes back and the command changes nothing. User-interface thread
// only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document/instrument.h"

namespace zandrel {

class CWavLoader;
class LogSink;

// The mini sampler player's envelope sliders as the user left them.
struct PlayerEnvelope {
  int attack = 0;
  int release = 0;
};

// The multisample robot's recording: mono 16-bit audio at 44100 frames per
// second and one region per recorded note.
struct MultisampleResult {
  std::vector<int16_t> audio;
  std::vector<Region> regions;
};

// The circular loop sampler's chosen take: mono 16-bit audio at 44100 frames
// per second (empty: none was chosen or recorded), with its tempo and bar
// count as the dialog showed them.
struct LoopSamplerTake {
  std::vector<int16_t> audio;
  std::string tempoText;
  std::string barsText;
};

class ToolDialogs {
 public:
  virtual ~ToolDialogs() = default;

  // "Mini Sampler Player...": plays |instrument| over |audio| live; the
  // envelope when the user moved it to other values, nothing otherwise.
  virtual std::optional<PlayerEnvelope> RunMiniSamplerPlayer(const CWavLoader& /*audio*/,
                                                             const InstrumentData& /*instrument*/) {
    return std::nullopt;
  }
  // "Loop Maker (MIDI/MPC to wav)": renders a pattern onto the kit into a
  // file of its own; |audition| plays the region of a root note.
  virtual void RunLoopMaker(const CWavLoader& /*audio*/, const InstrumentData& /*instrument*/,
                            std::function<void(int rootNote)> /*audition*/) {}
  // "MultiSample Robot (Midi+Audio)...": the recording when the user left
  // with "Done", nothing otherwise.
  virtual std::optional<MultisampleResult> RunMultisampleRobot() { return std::nullopt; }
  // "Circular Loop Sampler...": the take the user chose with OK (its audio
  // may be empty), nothing for Cancel. |log| is the log pane, or null.
  virtual std::optional<LoopSamplerTake> RunCircularLoopSampler(LogSink* /*log*/) { return std::nullopt; }
};

}  // namespace zandrel

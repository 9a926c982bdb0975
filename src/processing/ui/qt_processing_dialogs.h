// The processing commands' dialogs as the editor shows them: each method of
// ProcessingDialogs opens its Qt dialog (pitch_dialogs.h,
// chop_tempo_dialogs.h, the knob dialog of widgets/parameter_dialog.h)
// modally over the parent given here. The main frame owns one for as long
// as its commands live. User-interface thread only.
#pragma once

#include "processing/processing_dialogs.h"

class QWidget;

namespace zandrel {

class QtProcessingDialogs final : public ProcessingDialogs {
 public:
  explicit QtProcessingDialogs(QWidget* parent) : parent_(parent) {}

  bool RunTimeStretch(TimeStretchValues& values) override;
  bool RunPitchShift(int& semitones) override;
  bool RunPitchCorrection(PitchCorrectionValues& values) override;
  bool RunAutoChop(AutoChopValues& values) override;
  bool RunAdjustToBpm(AdjustToBpmValues& values) override;
  std::optional<ParameterValues> AskParameters(const ParameterDialogRequest& request) override;

 private:
  QWidget* parent_;
};

}  // namespace zandrel

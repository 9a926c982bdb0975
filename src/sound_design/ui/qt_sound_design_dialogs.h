// The sound design commands' dialogs as the editor shows them: the micro
// synth dialog (CSimpleSynthDlg) and the loop tools' knob dialog
// (widgets/parameter_dialog.h), modal over the parent given here. The main
// frame owns one for as long as its commands live. User-interface thread
// only.
#pragma once

#include "sound_design/sound_design_dialogs.h"

class QWidget;

namespace zandrel {

class QtSoundDesignDialogs final : public SoundDesignDialogs {
 public:
  explicit QtSoundDesignDialogs(QWidget* parent) : parent_(parent) {}

  bool RunMicroSynth(const MicroSynthRequest& request, MicroSynthChoice& choice) override;
  std::optional<ParameterValues> AskParameters(const ParameterDialogRequest& request) override;

 private:
  QWidget* parent_;
};

}  // namespace zandrel

// The tools' dialogs as the editor shows them: the mini sampler player, the
// loop maker, the multisample robot and the circular loop sampler, modal
// over the parent given here. The main frame owns one for as long as its
// commands live. User-interface thread only.
#pragma once

#include "tools/tool_dialogs.h"

class QWidget;

namespace zandrel {

class QtToolDialogs final : public ToolDialogs {
 public:
  explicit QtToolDialogs(QWidget* parent) : parent_(parent) {}

  std::optional<PlayerEnvelope> RunMiniSamplerPlayer(const CWavLoader& audio,
                                                     const InstrumentData& instrument) override;
  void RunLoopMaker(const CWavLoader& audio, const InstrumentData& instrument,
                    std::function<void(int rootNote)> audition) override;
  std::optional<MultisampleResult> RunMultisampleRobot() override;
  std::optional<LoopSamplerTake> RunCircularLoopSampler(LogSink* log) override;

 private:
  QWidget* parent_;
};

}  // namespace zandrel

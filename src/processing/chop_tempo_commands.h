// The commands that cut the sample into regions (Auto Chop
// Percussive, Melodic and by Frequency) and that find or impose its tempo
// (Find BPM from length, Find BPM from Transients, Find Beats, Adjust Loop
// to BPM...). The analysis is in processing/auto_chop.h and
// processing/tempo.h; the two dialogs reach the commands through
// ProcessingDialogs (processing_dialogs.h).
#pragma once

#include <string>

#include "commands/commands.h"
#include "processing/processing_dialogs.h"

namespace zandrel {

namespace cmd {
inline constexpr int kAutoChopPercussive = 32819;
inline constexpr int kAutoChopMelodic = 32822;
inline constexpr int kAutoChopByFrequency = 32843;
inline constexpr int kFindBpmFromLength = 32830;
inline constexpr int kFindBpmFromTransients = 32838;
inline constexpr int kFindBeats = 32906;
inline constexpr int kAdjustLoopToBpm = 32907;
}  // namespace cmd

// The help texts of the two simple chop dialogs.
std::string AutoChopHelpText(bool melodic);

// |dialogs| must outlive the registry.
void DeclareChopTempoCommands(CommandRegistry& registry, ProcessingDialogs& dialogs);

// The bodies, for the declarations above and for tests.
void OnAutoChopSimple(CommandContext& context, ProcessingDialogs& dialogs, bool melodic);
void OnAutoChopByFrequency(CommandContext& context);
void OnFindBpmFromLength(CommandContext& context);
void OnFindBpmFromTransients(CommandContext& context);
void OnFindBeats(CommandContext& context);
void OnAdjustLoopToBpm(CommandContext& context, ProcessingDialogs& dialogs);

}  // namespace zandrel

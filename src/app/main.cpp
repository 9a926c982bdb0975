// Zandrel: an editor for the samples and instruments of EP-family samplers.
#include <QApplication>

#include "app/quorvel_app.h"
#include "platform/answering_devices.h"
#include "platform/rtaudio/rtaudio_input.h"
#include "platform/rtaudio/rtaudio_output.h"
#include "platform/rtmidi/rtmidi_system.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The machine's audio output, shared by everything that plays; it outlives
  // the application object, whose view leaves it on the way out.
  zandrel::RtAudioOutput audioOutput;
  zandrel::ScopedAudioOutput audioScope(&audioOutput);
  // The machine's audio inputs, where the recording tools capture, and its
  // MIDI ports, where the device dialogs look for the device; a server that
  // does not answer is given up on after a while instead of freezing the
  // window (the output does the same by itself).
  zandrel::AnsweringAudioInput audioInput(std::make_shared<zandrel::RtAudioInput>());
  zandrel::ScopedAudioInput inputScope(&audioInput);
  zandrel::AnsweringMidiSystem midi(std::make_shared<zandrel::RtMidiSystem>(zandrel::RtMidiBackend::Default));
  zandrel::SetMidiSystem(&midi);
  zandrel::CQuorvelApp app;
  // File names as the system gave them: a name that is no UTF-8 (a Latin-1
  // "café.wav") would not survive a round trip through the toolkit's text.
  // QApplication has taken its own options out of argv by now.
  std::vector<std::filesystem::path> files(argv + 1, argv + argc);
  if (!app.InitInstance(files)) return 1;
  return QApplication::exec();
}

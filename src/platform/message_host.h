// Message boxes and Yes/No questions asked from core code.
//
// Core operations sometimes stop to tell the user something ("This is not a
// valid RIFF file.") or to ask before a lossy step. They do it through the
// process's current MessageHost: the app installs one that shows a modal Qt
// box; tests install a scripted fake that records each box and answers from a
// queue. With no host installed, messages go to standard error and every
// question is answered with its safe choice (No / Cancel), so unattended code
// never destroys data on its own.
//
// Threads: boxes come from the user-interface thread, which is the process's
// main thread (the one main() runs on: the editor's widgets live there, and
// the test programs run their tests there). A thread that installed a host
// of its own (ScopedThreadMessageHost) may ask for boxes too: they go to that
// host. Asking for one anywhere else (CurrentMessageHost(), ShowMessage,
// AskYesNo) is a programming error, because a box shown there would touch
// the widgets off their thread or block the worker on a modal box. Debug
// builds assert; release builds keep the box away from the process's host,
// write its text to standard error after kOffThreadMessagePrefix and answer
// with the safe choice, as the fallback does. Work off the user-interface
// thread hands its messages back instead (PendingMessage).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zandrel {

enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageAnswer { Ok, Cancel, Yes, No };

class MessageHost {
 public:
  virtual ~MessageHost() = default;
  virtual MessageAnswer Show(std::string_view text, MessageIcon icon, MessageButtons buttons) = 0;
  // The same with |defaultAnswer|'s button as the one Enter presses (hosts
  // without such a button answer as Show does).
  virtual MessageAnswer ShowWithDefault(std::string_view text, MessageIcon icon, MessageButtons buttons,
                                        MessageAnswer defaultAnswer) {
    (void)defaultAnswer;
    return Show(text, icon, buttons);
  }
};

// What release builds write before the text of a box asked for off the
// user-interface thread (with no host of that thread's own).
inline constexpr char kOffThreadMessagePrefix[] = "Message box asked for off the user-interface thread, not shown: ";

// True on the user-interface thread (the process's main thread).
bool OnUserInterfaceThread();

// The host boxes currently go to: the calling thread's own host when it
// installed one, else the process's. Never null. Asking for it counts as
// asking for a box, and is checked as the header says.
MessageHost& CurrentMessageHost();
// Installs |host| (not owned); nullptr restores the standard-error fallback.
// Returns the previously installed host (nullptr for the fallback).
MessageHost* SetMessageHost(MessageHost* host);

// Installs a host for the lifetime of the scope.
class ScopedMessageHost {
 public:
  explicit ScopedMessageHost(MessageHost* host) : previous_(SetMessageHost(host)) {}
  ~ScopedMessageHost() { SetMessageHost(previous_); }
  ScopedMessageHost(const ScopedMessageHost&) = delete;
  ScopedMessageHost& operator=(const ScopedMessageHost&) = delete;

 private:
  MessageHost* previous_;
};

// Installs |host| (not owned) for the calling thread alone, for the lifetime
// of the scope, in front of the process's host. Work on a worker thread uses
// it to record the boxes the code it calls would show, so that the
// user-interface thread shows them afterwards: a worker never shows a box.
class ScopedThreadMessageHost {
 public:
  explicit ScopedThreadMessageHost(MessageHost* host);
  ~ScopedThreadMessageHost();
  ScopedThreadMessageHost(const ScopedThreadMessageHost&) = delete;
  ScopedThreadMessageHost& operator=(const ScopedThreadMessageHost&) = delete;

 private:
  MessageHost* previous_;
};

// A box to be shown later, on the user-interface thread: what code that may
// run elsewhere (a file reader on a worker) hands to its caller instead of
// showing it.
struct PendingMessage {
  std::string text;
  MessageIcon icon = MessageIcon::None;
  bool operator==(const PendingMessage&) const = default;
};

// Shows an informational box with an OK button.
void ShowMessage(std::string_view text, MessageIcon icon = MessageIcon::None);
// Shows each of |messages| so, in order.
void ShowMessages(const std::vector<PendingMessage>& messages);
// Asks a Yes/No question; true when the answer is Yes.
bool AskYesNo(std::string_view text, MessageIcon icon = MessageIcon::Question);
// The same with |defaultAnswer| (Yes or No) as the default button.
bool AskYesNo(std::string_view text, MessageIcon icon, MessageAnswer defaultAnswer);

}  // namespace zandrel

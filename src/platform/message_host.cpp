#include "platform/message_host.h"

#include <unistd.h>

#include <cassert>
#include <cstdio>

namespace zandrel {
namespace {

// Writes each box to standard error after |prefix| and answers it with its
// safe choice.
class StderrMessageHost final : public MessageHost {
 public:
  explicit StderrMessageHost(const char* prefix) : prefix_(prefix) {}
  MessageAnswer Show(std::string_view text, MessageIcon, MessageButtons buttons) override {
    std::fprintf(stderr, "%s%.*s\n", prefix_, static_cast<int>(text.size()), text.data());
    switch (buttons) {
      case MessageButtons::Ok: return MessageAnswer::Ok;
      case MessageButtons::OkCancel: return MessageAnswer::Cancel;
      case MessageButtons::YesNo: return MessageAnswer::No;
      case MessageButtons::YesNoCancel: return MessageAnswer::Cancel;
    }
    return MessageAnswer::Cancel;
  }

 private:
  const char* prefix_;
};

StderrMessageHost g_fallback("");
StderrMessageHost g_offThread(kOffThreadMessagePrefix);
// Read and written on the user-interface thread only: every other thread
// stops at its own host or at the check in CurrentMessageHost().
MessageHost* g_messageHost = nullptr;
thread_local MessageHost* t_threadHost = nullptr;

}  // namespace

bool OnUserInterfaceThread() {
  // The main thread's id is the process id; no other thread's is. This needs
  // no registration that a program could forget or do from the wrong thread.
  return ::gettid() == ::getpid();
}

MessageHost& CurrentMessageHost() {
  if (t_threadHost) return *t_threadHost;
  if (!OnUserInterfaceThread()) {
    assert(!"a message box was asked for off the user-interface thread");
    return g_offThread;
  }
  return g_messageHost ? *g_messageHost : g_fallback;
}

ScopedThreadMessageHost::ScopedThreadMessageHost(MessageHost* host) : previous_(t_threadHost) {
  t_threadHost = host;
}

ScopedThreadMessageHost::~ScopedThreadMessageHost() { t_threadHost = previous_; }

MessageHost* SetMessageHost(MessageHost* host) {
  MessageHost* previous = g_messageHost;
  g_messageHost = host;
  return previous;
}

void ShowMessage(std::string_view text, MessageIcon icon) {
  CurrentMessageHost().Show(text, icon, MessageButtons::Ok);
}

void ShowMessages(const std::vector<PendingMessage>& messages) {
  for (const PendingMessage& m : messages) ShowMessage(m.text, m.icon);
}

bool AskYesNo(std::string_view text, MessageIcon icon) {
  return CurrentMessageHost().Show(text, icon, MessageButtons::YesNo) == MessageAnswer::Yes;
}

bool AskYesNo(std::string_view text, MessageIcon icon, MessageAnswer defaultAnswer) {
  return CurrentMessageHost().ShowWithDefault(text, icon, MessageButtons::YesNo, defaultAnswer) == MessageAnswer::Yes;
}

}  // namespace zandrel

/*
 * This file implements the transport half of the link. OpenLink picks the last input and the last
 * output whose names pass IsEpPortName, opens both, and briefly waits for the identity reply.
 * SendRequest registers a sequence number as awaited under mutex_ before it transmits. WaitReply
 * then sleeps on arrived_ until the MIDI input thread, through MidiInProc and ParseIncoming, fills
 * the pending-reply slot with a matching reply. The counters unanswered_ and portGone_ are cleared
 * by ResetSilence at the start of each outermost OperationScope, and they let later waits in the
 * same operation fail at once.
 */
#include "device/sysex_link.h"

#include <iostream>
#include <optional>

#include "platform/text_format.h"

namespace zandrel {

bool IsEpPortName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    // Only ASCII letters are raised, without regard to locale, so "my ep-x" becomes "MY EP-X" and
    // matches.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper.find("EP-") != std::string::npos || upper.find("KO II") != std::string::npos;
}

CEPSysExLink::CEPSysExLink() : CEPSysExLink(CurrentMidiSystem()) {}

CEPSysExLink::CEPSysExLink(MidiSystem* midi) : midi_(midi) {}

CEPSysExLink::~CEPSysExLink() { CloseLink(); }

namespace {

// The index of the last name that passes the port-name test.
std::optional<size_t> LastEpPort(const std::vector<std::string>& names) {
  std::optional<size_t> found;
  for (size_t i = 0; i < names.size(); ++i) {
    // Later matches overwrite earlier ones, so for {"EP-A", "Other", "EP-B"} the result is 2.
    if (IsEpPortName(names[i])) found = i;
  }
  return found;
}

}  // namespace

bool CEPSysExLink::OpenLink() {
  // This is cleared first so that a failure for another reason, or a success, never reports a
  // stale unanswered listing.
  unansweredListing_ = false;
  if (IsOpen()) return true;
  if (!midi_) return false;
  const MidiPortListing inputs = midi_->ListInputs();
  if (!inputs.answered) {
    unansweredListing_ = true;
    return false;
  }
  const MidiPortListing outputs = midi_->ListOutputs();
  if (!outputs.answered) {
    unansweredListing_ = true;
    return false;
  }
  const std::optional<size_t> input = LastEpPort(inputs.names);
  const std::optional<size_t> output = LastEpPort(outputs.names);
  // Both directions must match; otherwise nothing is opened.
  if (!input || !output) return false;

  closing_.store(false);
  out_ = midi_->OpenOutput(*output);
  if (!out_) return false;
  // The callback captures this; CloseLink closing in_ waits out running callbacks, which keeps
  // this valid.
  in_ = midi_->OpenInput(*input, [this](std::span<const uint8_t> message) { MidiInProc(message); });
  if (!in_) {
    // A failed input open closes the output again, so IsOpen stays false and no port is left half
    // open.
    out_->Close();
    out_.reset();
    return false;
  }
  ResetSilence();

  // The identity reply sets the device byte and the SKU text; it normally
  // comes within milliseconds, so the wait ends as soon as it is there.
  std::unique_lock lock(mutex_);
  // The count is read before sending, so an identity reply that arrives before the wait starts
  // already satisfies the predicate.
  const uint32_t before = identityCount_;
  lock.unlock();
  out_->Send(kIdentityRequest);
  lock.lock();
  // A time scale of 0 skips the wait. OpenLink succeeds even without an identity reply, and the
  // device byte then stays 0.
  if (const std::chrono::nanoseconds limit = Scaled(kIdentityWaitMs); limit.count() > 0) {
    arrived_.wait_for(lock, limit, [&] { return identityCount_ != before; });
  }
  return true;
}

void CEPSysExLink::CloseLink() {
  // This is raised before the input closes, so a callback that runs during the close drops its
  // message.
  closing_.exchange(true);
  if (in_) {
    in_->Close();  // waits until no input callback runs
    in_.reset();
  }
  if (out_) {
    out_->Close();
    out_.reset();
  }
  ResetSilence();
  closing_.exchange(false);
}

std::chrono::nanoseconds CEPSysExLink::Scaled(int limitMs) const {
  // For example, 5000 ms at scale 0.001 gives 5,000,000 ns (5 ms); a zero or negative product
  // gives 0.
  const double ns = static_cast<double>(limitMs) * timeScale_ * 1e6;
  return std::chrono::nanoseconds(ns > 0 ? static_cast<int64_t>(ns) : 0);
}

uint16_t CEPSysExLink::SendRequest(std::span<const uint8_t> payload) {
  // The number wraps through kSequenceMask, and the atomic fetch_add gives each caller its own
  // counter value.
  const uint16_t sequence = sequence_.fetch_add(1) & kSequenceMask;
  const std::vector<uint8_t> frame = BuildRequestFrame(sequence, deviceByte_.load(), payload);
  {
    // Registered before the frame leaves: a reply that comes back before the
    // caller starts waiting is kept.
    std::lock_guard lock(mutex_);
    // This replaces any earlier awaited number, so ParseIncoming ignores a late reply to the
    // earlier request.
    awaited_ = sequence;
    replyReady_ = false;
    sendFailed_ = false;
  }
  bool sent = false;
  if (out_) {
    if (frame.size() > out_->MaxMessageBytes()) {
      PrintErr(Format("[Error] Request of %zu bytes exceeds the MIDI port's limit of %zu bytes; not sent.",
                      frame.size(), out_->MaxMessageBytes()));
    } else {
      sent = out_->Send(frame);
      // A port that takes no message of a size it carries has lost its device.
      if (!sent) portGone_.store(true);
    }
  }
  if (!sent) {
    std::lock_guard lock(mutex_);
    // The failure is marked only while this request is still the awaited one, so a newer request
    // is not affected.
    if (awaited_ == sequence) sendFailed_ = true;
  }
  return sequence;
}

std::string CEPSysExLink::FailureReason() const {
  if (portGone_.load()) return "the MIDI port is gone (the device was unplugged or its port closed)";
  if (unanswered_.load() > 0) return "the device stopped answering";
  return {};
}

bool CEPSysExLink::WaitReply(uint16_t sequence, EPReply& reply, int limitMs) {
  lastWaitLimitMs_ = limitMs;
  std::unique_lock lock(mutex_);
  // The sequence check keeps a slot filled for an earlier request from satisfying this wait.
  const auto present = [&] { return replyReady_ && pendingReply_.sequence == sequence; };
  if (!present()) {
    const bool neverSent = sendFailed_ && awaited_ == sequence;
    // Giving up early applies only inside an operation; outside one, every wait runs its full
    // limit.
    const bool giveUp = operationDepth_ > 0 && (portGone_.load() || unanswered_.load() >= kUnansweredBeforeGivingUp);
    if (neverSent || giveUp) return false;
    const std::chrono::nanoseconds limit = Scaled(limitMs);
    lastWaitLimit_ = limit;
    // A limit of nothing (a time scale of 0) waits for nothing, not even
    // for a wake-up that could only say the limit has passed.
    if (limit.count() <= 0 || !arrived_.wait_until(lock, std::chrono::steady_clock::now() + limit, present)) {
      // After kUnansweredBeforeGivingUp expirations in a row, later waits in the operation fail at
      // once until something arrives.
      if (operationDepth_ > 0) unanswered_.fetch_add(1);
      expiredReplyWaits_.fetch_add(1);
      return false;
    }
  }
  // replyReady_ stays set, so waiting again on the same sequence returns the same reply.
  reply = pendingReply_;
  return true;
}

void CEPSysExLink::MidiInProc(std::span<const uint8_t> message) {
  if (closing_.load() || message.empty()) return;
  // Only system-exclusive messages concern the link; a message longer than
  // the device ever sends is damaged or foreign.
  if (message[0] != 0xF0 || message.size() > kMaxIncomingBytes) return;
  ParseIncoming(message);
}

void CEPSysExLink::ParseIncoming(std::span<const uint8_t> message) {
  if (auto identity = ParseIdentityReply(message)) {
    // The byte is stored atomically outside the lock because SendRequest reads it without mutex_.
    deviceByte_.store(identity->deviceByte);
    {
      std::lock_guard lock(mutex_);
      if (identity->sku) sku_ = *identity->sku;
      ++identityCount_;
      unanswered_.store(0);
    }
    arrived_.notify_all();
    return;
  }
  std::optional<EPReply> reply = ParseReplyFrame(message);
  if (!reply) return;
  {
    std::lock_guard lock(mutex_);
    unanswered_.store(0);
    // A reply for another sequence still resets unanswered_ and is still offered as an event.
    if (awaited_ != -1 && awaited_ == reply->sequence) {
      pendingReply_ = *reply;
      replyReady_ = true;
    }
  }
  arrived_.notify_all();
  // This runs after mutex_ is released, so the event callback never holds the reply slot's lock.
  DispatchEvent(reply->payload);
}

void CEPSysExLink::DispatchEvent(std::span<const uint8_t> payload) {
  const std::optional<DeviceEventMessage> message = ParseDeviceEvent(payload);
  if (!message) return;
  if (const std::string line = DeviceEventConsoleLine(*message); !line.empty()) PrintOut(line);
  // The lock is held during the call, so SetEventCallback waits for a running callback to finish.
  std::lock_guard lock(eventMutex_);
  if (eventCallback_) eventCallback_(message->event);
}

void CEPSysExLink::SetEventCallback(EventCallback callback) {
  std::lock_guard lock(eventMutex_);
  eventCallback_ = std::move(callback);
}

std::string CEPSysExLink::Sku() const {
  std::lock_guard lock(mutex_);
  return sku_;
}

void CEPSysExLink::SetConsole(std::ostream* out, std::ostream* err) {
  std::lock_guard lock(consoleMutex_);
  outStream_ = out;
  errStream_ = err;
}

void CEPSysExLink::Print(bool toError, std::string_view text, bool lineBreak) {
  // Lines come from the owner's thread and the MIDI input thread alike.
  std::lock_guard lock(consoleMutex_);
  // A null stream falls back to the standard stream.
  std::ostream& stream = toError ? (errStream_ ? *errStream_ : std::cerr) : (outStream_ ? *outStream_ : std::cout);
  stream << text;
  if (lineBreak) stream << '\n';
  // The stream is flushed so that inline "\r" progress text appears at once.
  stream.flush();
}

void CEPSysExLink::PrintOut(std::string_view line) { Print(false, line); }

void CEPSysExLink::PrintErr(std::string_view line) { Print(true, line); }

void CEPSysExLink::PrintOutInline(std::string_view text) { Print(false, text, false); }

std::optional<EPReply> CEPSysExLink::Exchange(std::span<const uint8_t> payload, int limitMs) {
  const uint16_t sequence = SendRequest(payload);
  EPReply reply;
  // nullopt covers a request never sent, an operation that gave up, and a timeout alike.
  if (!WaitReply(sequence, reply, limitMs)) return std::nullopt;
  return reply;
}

void CEPSysExLink::ResetSilence() {
  std::lock_guard lock(mutex_);
  unanswered_.store(0);
  portGone_.store(false);
}

CEPSysExLink::OperationScope::OperationScope(CEPSysExLink& link) : link_(link) {
  // Only the outermost scope resets the silence state; nested scopes keep the counts.
  if (link_.operationDepth_++ == 0) link_.ResetSilence();
}

CEPSysExLink::OperationScope::~OperationScope() { --link_.operationDepth_; }

}  // namespace zandrel

/*
 * Implements the document test fakes. RecordEarlierEdit begins an edit transaction and commits it
 * at once, Significant filters the recorded observer events, and ScriptedFileDialogs installs
 * itself as the global file dialog host for its lifetime, answering each request from its queue
 * and logging save and open requests.
 */
#include "support/document_fakes.h"

#include <gtest/gtest.h>

#include "document/edit_transaction.h"

namespace zandrel::test {

bool RecordEarlierEdit(CQuorvelDoc& doc, int kind, const std::string& description) {
  std::optional<EditTransaction> edit = EditTransaction::Begin(doc, kind, description);
  if (!edit) return false;
  // Audio undo kinds commit as an audio change; every other kind commits as an instrument change.
  edit->Commit(kind == kUndoWithAudio ? DocumentChange::kAudio : DocumentChange::kInstrument);
  return true;
}

std::vector<RecordingObserver::Event> RecordingObserver::Significant() const {
  std::vector<Event> out;
  for (Event e : events)
    if (e != kState) out.push_back(e);
  return out;
}

ScriptedFileDialogs::ScriptedFileDialogs() : previous_(SetFileDialogHost(this)) {}
ScriptedFileDialogs::~ScriptedFileDialogs() { SetFileDialogHost(previous_); }

std::optional<std::filesystem::path> ScriptedFileDialogs::Next() {
  if (answers_.empty()) {
    // An unscripted request fails the running test but still answers as if the user cancelled.
    ADD_FAILURE() << "Unscripted file dialog";
    return std::nullopt;
  }
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

std::optional<std::filesystem::path> ScriptedFileDialogs::AskSaveFile(const SaveFileRequest& request) {
  saveRequests.push_back(request);
  return Next();
}

std::optional<std::filesystem::path> ScriptedFileDialogs::AskOpenFile(const OpenFileRequest& request) {
  openRequests.push_back(request);
  return Next();
}
std::optional<std::filesystem::path> ScriptedFileDialogs::AskFolder(const std::filesystem::path&) { return Next(); }

}  // namespace zandrel::test

#include "document/edit_transaction.h"

#include <cassert>
#include <utility>

namespace zandrel {

std::optional<EditTransaction> EditTransaction::Begin(CQuorvelDoc& doc, int undoKind, const std::string& description) {
  std::optional<UndoState> entry;
  if (!doc.TakeUndoEntry(undoKind, description, entry)) return std::nullopt;
  EditTransaction edit(doc, std::move(entry));
  // A regions-only edit leaves the audio alone.
  if (undoKind == kUndoWithAudio) edit.WatchSmplLoops();
  return edit;
}

EditTransaction EditTransaction::WithoutUndo(CQuorvelDoc& doc) {
  EditTransaction edit(doc, std::nullopt);
  edit.WatchSmplLoops();
  return edit;
}

void EditTransaction::WatchSmplLoops() { smplLoops_ = AnchorSmplLoops(doc_->audio); }

EditTransaction::EditTransaction(EditTransaction&& other) noexcept
    : doc_(other.doc_),
      entry_(std::move(other.entry_)),
      smplLoops_(std::move(other.smplLoops_)),
      committed_(other.committed_) {
  // A moved-from optional still holds a (moved-from) entry: the snapshot
  // file now belongs to this transaction alone.
  other.entry_.reset();
}

EditTransaction& EditTransaction::operator=(EditTransaction&& other) noexcept {
  if (this == &other) return *this;
  Rollback();
  doc_ = other.doc_;
  entry_ = std::move(other.entry_);
  other.entry_.reset();
  smplLoops_ = std::move(other.smplLoops_);
  committed_ = other.committed_;
  return *this;
}

void EditTransaction::Record() {
  assert(!committed_);
  committed_ = true;
  if (smplLoops_) {
    DropStaleSmplLoops(*smplLoops_, doc_->audio, doc_->GetLog());
    smplLoops_.reset();
  }
  if (entry_) {
    doc_->PushUndo(std::move(*entry_));
    entry_.reset();
  }
  doc_->SetModifiedFlag(true);
}

void EditTransaction::Commit(DocumentChange change, SelectionMoved moved) {
  Record();
  doc_->UpdateAllViews(change);
  if (moved == SelectionMoved::kYes) doc_->NotifySelectionChanged();
}

void EditTransaction::CommitSelection() {
  Record();
  doc_->NotifySelectionChanged();
}

void EditTransaction::Rollback() noexcept {
  if (!entry_) return;
  CUndoHistory::DeleteSnapshot(*entry_);
  entry_.reset();
}

}  // namespace zandrel

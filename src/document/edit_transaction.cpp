/*
 * Carries an edit from its start to its end. A factory takes the undo entry or none, and may
 * record the audio's smpl loops. The edit then swaps in audio and declares how frames moved.
 * Record, run by either commit, hands the entry to the history and moves the loops. The entry
 * belongs to one object at a time, and an uncommitted one loses its snapshot when the object is
 * destroyed or assigned over.
 */
#include "document/edit_transaction.h"

#include <cassert>
#include <memory>
#include <utility>

namespace zandrel {

std::optional<EditTransaction> EditTransaction::Begin(CQuorvelDoc& doc, int undoKind, const std::string& description) {
  std::optional<UndoState> entry;
  // A false return means the user declined to go on without undo, so the caller gets nothing and
  // must change nothing.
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

std::optional<EditTransaction> EditTransaction::BeginReplacingAudio(CQuorvelDoc& doc, const std::string& description) {
  std::optional<UndoState> entry;
  if (!doc.TakeUndoEntry(kUndoWithAudio, description, entry, false)) return std::nullopt;
  EditTransaction edit(doc, std::move(entry));
  // Only an entry that exists can wait for the audio ReplaceAudio takes out; without one, the old
  // audio is simply dropped.
  edit.awaitsAudio_ = edit.entry_.has_value();
  // The new audio replaces the old: loops kept from the file may no longer
  // stand on the same sound.
  edit.WatchSmplLoops();
  return edit;
}

void EditTransaction::WatchSmplLoops() { smplLoops_ = AnchorSmplLoops(doc_->audio); }

EditTransaction::EditTransaction(EditTransaction&& other) noexcept
    : doc_(other.doc_),
      entry_(std::move(other.entry_)),
      smplLoops_(std::move(other.smplLoops_)),
      frameChanges_(std::move(other.frameChanges_)),
      framesDeclared_(other.framesDeclared_),
      audioSwapped_(other.audioSwapped_),
      committed_(other.committed_),
      awaitsAudio_(other.awaitsAudio_) {
  // A moved-from optional still holds a (moved-from) entry: the snapshot
  // file now belongs to this transaction alone.
  other.entry_.reset();
}

EditTransaction& EditTransaction::operator=(EditTransaction&& other) noexcept {
  if (this == &other) return *this;
  // A committed transaction has no entry left, so this only clears awaitsAudio_.
  Rollback();
  doc_ = other.doc_;
  entry_ = std::move(other.entry_);
  // Resetting makes sure the source's destructor cannot delete the snapshot this object now owns.
  other.entry_.reset();
  smplLoops_ = std::move(other.smplLoops_);
  frameChanges_ = std::move(other.frameChanges_);
  framesDeclared_ = other.framesDeclared_;
  audioSwapped_ = other.audioSwapped_;
  committed_ = other.committed_;
  awaitsAudio_ = other.awaitsAudio_;
  return *this;
}

void EditTransaction::CaptureAudio(CWavLoader* taken) {
  // Runs at most once: after the first capture, later ReplaceAudio calls and Record leave the
  // snapshot alone.
  if (!awaitsAudio_ || !entry_) return;
  awaitsAudio_ = false;
  auto audio = taken ? std::make_shared<CWavLoader>(std::move(*taken))
                     : doc_->undoHistory.CopyForSnapshot(doc_->audio);
  doc_->undoHistory.WriteSnapshotLater(*entry_, std::move(audio));
}

void EditTransaction::ReplaceAudio(CWavLoader audio) {
  audioSwapped_ = true;
  // After the swap, the local holds the old audio, which CaptureAudio may move into the snapshot;
  // otherwise it dies with the parameter.
  std::swap(doc_->audio, audio);
  CaptureAudio(&audio);
}

void EditTransaction::ReplaceAudioData(std::vector<uint8_t> data) {
  audioSwapped_ = true;
  // Keeps the old header and chunks with the old samples, so the snapshot is a whole file while
  // the document keeps its chunks.
  CWavLoader taken = AudioHeader(doc_->audio);
  taken.data = std::move(doc_->audio.data);
  doc_->audio.data = std::move(data);
  CaptureAudio(&taken);
}

void EditTransaction::FramesInserted(int64_t at, int64_t count) {
  framesDeclared_ = true;
  frameChanges_.push_back({FrameChange::Kind::kInserted, at, count});
}

void EditTransaction::FramesRemoved(int64_t at, int64_t count) {
  framesDeclared_ = true;
  frameChanges_.push_back({FrameChange::Kind::kRemoved, at, count});
}

void EditTransaction::AudioReplaced() {
  framesDeclared_ = true;
  frameChanges_.push_back({FrameChange::Kind::kReplaced});
}

void EditTransaction::FramesKeptInPlace() { framesDeclared_ = true; }

std::vector<FrameChange> EditTransaction::FrameChangesAtCommit() const {
  const int64_t before = smplLoops_ ? smplLoops_->frameCount : 0;
  const int64_t now = doc_->audio.FrameCount();
  const std::vector<FrameChange> replaced = {FrameChange{}};
  // Nothing declared: 1000 frames before and 1000 now, with no swap, means no change and the loops
  // stay where they are.
  if (!framesDeclared_) return (audioSwapped_ || now != before) ? replaced : std::vector<FrameChange>{};
  // Steps that do not add up to the frames the audio has now do not say
  // where its frames went.
  int64_t expected = before;
  for (const FrameChange& c : frameChanges_) {
    if (c.kind == FrameChange::Kind::kReplaced) return replaced;
    // Example: 1000 frames, insert 200, remove 50, gives 1150; if the audio now has 1100, the
    // steps are wrong and the audio counts as replaced.
    expected += c.kind == FrameChange::Kind::kInserted ? c.count : -c.count;
  }
  return expected == now ? frameChanges_ : replaced;
}

void EditTransaction::Record() {
  assert(!committed_);
  // An entry still waiting gets a copy of the current audio.
  CaptureAudio(nullptr);
  committed_ = true;
  if (smplLoops_) {
    // Compares against the frame count recorded when the loops were recorded, so this must run
    // before the anchor is reset.
    FollowSmplLoops(*smplLoops_, FrameChangesAtCommit(), doc_->audio, doc_->GetLog());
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
  awaitsAudio_ = false;
  if (!entry_) return;
  // Deletes the snapshot file, which may still be waiting to be written in the background.
  CUndoHistory::DeleteSnapshot(*entry_);
  entry_.reset();
}

}  // namespace zandrel

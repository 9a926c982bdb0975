// EditTransaction: the one way an edit of the document begins and ends.
//
// Every command and mouse edit that changes the document's audio or
// instrument runs inside one:
//
//   std::optional<EditTransaction> edit = EditTransaction::Begin(doc, kUndoWithAudio, "Add Silence");
//   if (!edit) return;  // the user would not go on without undo: nothing changed
//   ... change doc.audio / doc.instrument / the view's selection ...
//   edit->Commit(DocumentChange::kAudio, SelectionMoved::kYes);
//
// Begin takes the undo entry, the state before the edit (with
// kUndoWithAudio the audio goes to a snapshot file, written in the
// background from a copy; when the file cannot be made the user is asked
// whether to go on without undo). An edit that computes its new audio apart
// (long work) begins with BeginReplacingAudio instead and puts the result in
// with ReplaceAudio: the old audio itself becomes the snapshot, without a
// copy, so the window's thread only swaps buffers. The transaction
// holds the entry; the history is not touched before Commit, which puts the
// entry on the undo stack and only then drops the redo entries. Commit
// marks the document modified, sends the one typed notification of what
// changed and, when the edit moved the view's cursor or selection,
// NotifySelectionChanged. Loops of a kept smpl chunk (another program's)
// follow what the edit did to the places of the frames (FollowSmplLoops):
// an edit that inserts or removes frames says where (FramesInserted,
// FramesRemoved), one that puts new audio in place of the old says so
// (AudioReplaced), one that changes samples where they are says nothing,
// or FramesKeptInPlace when it hands its result to ReplaceAudioData. An
// edit that says nothing and leaves another frame count, or puts in audio
// with ReplaceAudio or ReplaceAudioData, counts as replacing it. The view
// fits its own state (cursor, selection, zoom) to the new audio when it
// hears kAudio or kInstrument, so the edit itself only sets what it means to
// select.
//
// Checks and questions that may refuse the edit come before Begin where they
// can. A transaction that ends without Commit (it is destroyed, or another
// is assigned over it) rolls back: its entry and the entry's snapshot file
// are dropped, and the undo and redo stacks are exactly as they were before
// Begin, with every snapshot file in place. Rollback restores the record,
// not the document: an edit may stop after Begin only while it has changed
// nothing (a refusal, a cancel, a failed write); once it has changed the
// document it commits. Stopping playback (NotifyAudioAboutToChange) stays
// with the edit, which knows when it starts to touch the audio.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "document/instrument_chunks.h"
#include "document/quorvel_doc.h"
#include "document/undo_history.h"

namespace zandrel {

// Whether the edit changed the view's cursor, selection, selected region or
// beat markers (ViewSelection).
enum class SelectionMoved : bool { kNo = false, kYes = true };

class EditTransaction {
 public:
  // Takes the undo entry of kind |undoKind| (kUndoWithAudio,
  // kUndoRegionsOnly) named |description|. Nothing when the user declined to
  // go on without undo: the caller then changes nothing.
  [[nodiscard]] static std::optional<EditTransaction> Begin(CQuorvelDoc& doc, int undoKind,
                                                            const std::string& description);
  // Begin for an edit whose only change of the audio is ReplaceAudio: the
  // entry's snapshot is the audio ReplaceAudio takes out (or, should the
  // edit commit without replacing it, a copy taken at Commit).
  [[nodiscard]] static std::optional<EditTransaction> BeginReplacingAudio(CQuorvelDoc& doc,
                                                                          const std::string& description);
  // An edit that records no entry: one whose undo could not restore anything
  // sensible (the caller clears the history) or that builds a new sample.
  [[nodiscard]] static EditTransaction WithoutUndo(CQuorvelDoc& doc);

  // Puts |audio| in place of the document's (after NotifyAudioAboutToChange).
  // The audio taken out becomes the snapshot of an entry begun by
  // BeginReplacingAudio and is written in the background; otherwise it is
  // dropped.
  void ReplaceAudio(CWavLoader audio);
  // The same keeping the format and chunks: only the samples change.
  void ReplaceAudioData(std::vector<uint8_t> data);

  // What the edit did to the places of the audio's frames, step by step
  // in the order it did them (positions of the audio as each step finds
  // it); see the top of this file.
  void FramesInserted(int64_t at, int64_t count);
  void FramesRemoved(int64_t at, int64_t count);
  void AudioReplaced();
  void FramesKeptInPlace();

  // Ends the edit: its entry goes into the history, the document is
  // modified, its views learn |change|, then (with SelectionMoved::kYes)
  // that the view's selection moved. Once only.
  void Commit(DocumentChange change, SelectionMoved moved = SelectionMoved::kNo);
  // Ends an edit that moved only the view's loop selection (a loop search,
  // a snap to zero crossings): the entry goes into the history, the document
  // is modified and the views learn that the selection moved; no audio or
  // instrument notification goes out.
  void CommitSelection();

  // Without Commit: rolls back (the history stays as it was before Begin).
  ~EditTransaction() { Rollback(); }
  // The moved-from transaction holds nothing and rolls nothing back.
  EditTransaction(EditTransaction&& other) noexcept;
  // Rolls this transaction back unless it was committed, then takes |other|'s.
  EditTransaction& operator=(EditTransaction&& other) noexcept;
  EditTransaction(const EditTransaction&) = delete;
  EditTransaction& operator=(const EditTransaction&) = delete;

  CQuorvelDoc& Document() const { return *doc_; }
  bool Committed() const { return committed_; }

 private:
  EditTransaction(CQuorvelDoc& doc, std::optional<UndoState> entry) : doc_(&doc), entry_(std::move(entry)) {}

  // Hands the audio before the edit to an entry still waiting for it:
  // |taken| moved in (null: a copy of the document's) and written in the
  // background.
  void CaptureAudio(CWavLoader* taken);
  // Puts the entry into the history and marks the document modified.
  void Record();
  // Drops an entry that was never committed, with its snapshot file. Touches
  // neither the document nor its history.
  void Rollback() noexcept;
  // Watches the loops of the audio's kept smpl chunks through an edit that
  // may change the audio: at Commit they follow what it did to the frames.
  void WatchSmplLoops();
  // What the edit did to the frames, as the loops follow it: what it said,
  // or, when it said nothing, nothing unless it swapped the audio or left
  // another frame count (then the audio counts as replaced).
  std::vector<FrameChange> FrameChangesAtCommit() const;

  CQuorvelDoc* doc_;
  // The state before the edit until Commit hands it to the history; empty
  // for an edit without undo, and once committed, rolled back or moved from.
  std::optional<UndoState> entry_;
  std::optional<SmplLoopAnchor> smplLoops_;
  // What the edit said it did to the frames, and whether it said anything.
  std::vector<FrameChange> frameChanges_;
  bool framesDeclared_ = false;
  // The audio was put in with ReplaceAudio or ReplaceAudioData.
  bool audioSwapped_ = false;
  bool committed_ = false;
  // The entry's snapshot waits for the audio ReplaceAudio takes out.
  bool awaitsAudio_ = false;
};

}  // namespace zandrel

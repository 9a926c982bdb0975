#!/usr/bin/env python3
"""Renders single notes of many General MIDI instruments for measuring Find
Root Note on material the tests do not use.

Each note is its own mono 16-bit 44100 Hz WAV: silence, the MIDI note-on at
0.1 s, the note held 1.5 s, 2.2 s in all, peak at -3 dBFS. notes.txt beside
them lists every file with its instrument family, GM program and the note
played (the truth). The notes of each instrument step by three semitones
through its usual range from the given offset, so that two sets rendered
with different offsets share no note.

    scripts/render_note_sets.py SOUND_FONT OUTPUT_FOLDER [OFFSET]

A tuning set: /usr/share/sounds/sf2/FluidR3_GM.sf2 with offset 0; a held-out
set: another General MIDI sound font (TimGM6mb.sf2, Debian package
timgm6mb-soundfont) with offset 1. Needs fluidsynth and sox. The audio is
not committed; pitch_root_eval (scripts/pitch_root_eval.cpp) reads it.
"""
import os
import sys

from render_test_audio import TICKS_PER_SECOND, midi_file  # noqa: F401 (the same MIDI writer)

import subprocess
import tempfile

ONSET = 0.1
LENGTH = 1.5
SECONDS = 2.2
RATE = 44100

# (family, GM program, lowest note, highest note)
INSTRUMENTS = [
    ("piano", 0, 21, 100),
    ("celesta", 8, 60, 96),
    ("glockenspiel", 9, 72, 105),
    ("music_box", 10, 60, 96),
    ("vibraphone", 11, 53, 89),
    ("marimba", 12, 45, 96),
    ("xylophone", 13, 65, 105),
    ("organ", 16, 36, 96),
    ("church_organ", 19, 36, 90),
    ("guitar", 24, 40, 84),
    ("bass", 32, 26, 60),
    ("bass", 33, 26, 60),
    ("pizzicato", 45, 36, 84),
    ("harp", 46, 36, 96),
    ("strings", 48, 36, 96),
    ("choir", 52, 48, 79),
    ("trumpet", 56, 55, 82),
    ("clarinet", 71, 50, 89),
    ("flute", 73, 60, 96),
    ("kalimba", 108, 60, 96),
]


def render(sound_font, program, note, path):
    with tempfile.TemporaryDirectory() as folder:
        mid = os.path.join(folder, "note.mid")
        raw = os.path.join(folder, "raw.wav")
        with open(mid, "wb") as f:
            f.write(midi_file(program, [(ONSET, LENGTH, note, 100)]))
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", str(RATE), "-O", "float", "-T", "wav",
                        "-o", "synth.reverb.active=0", "-o", "synth.chorus.active=0", "-F", raw, sound_font, mid],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["sox", "-V1", "-D", raw, "-c", "1", "-b", "16", path, "pad", "0", str(SECONDS), "trim", "0",
                        str(SECONDS), "gain", "-n", "-3"], check=True)


def main():
    sound_font, out = sys.argv[1], sys.argv[2]
    offset = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    os.makedirs(out, exist_ok=True)
    lines = []
    for family, program, low, high in INSTRUMENTS:
        for note in range(low + offset, high + 1, 3):
            name = f"{family}_{program}_{note}.wav"
            render(sound_font, program, note, os.path.join(out, name))
            lines.append(f"{name} {family} {program} {note} {ONSET}")
    with open(os.path.join(out, "notes.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

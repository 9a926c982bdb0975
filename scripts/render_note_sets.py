#!/usr/bin/env python3
"""Renders single notes of many General MIDI instruments for measuring Find
Root Note on material the tests do not use.

Each note is its own mono 16-bit 44100 Hz WAV: silence, the MIDI note-on at
0.1 s, the note held 1.5 s, 2.2 s in all, peak at -3 dBFS. notes.txt beside
them lists every file with its instrument family, GM program and the note
played (the truth). The notes of each instrument step by three semitones
through its usual range from the given offset, so that two sets rendered
with different offsets share no note.

    scripts/render_note_sets.py SOUND_FONT OUTPUT_FOLDER [OFFSET] [options]

Options render the same instruments differently, to check the estimate on
material unlike the usual sets:
    --velocity V[,V...]  MIDI velocities (default 100); every note is
                         rendered at each, the file name ends in _vV
    --rate HZ            sample rate (default 44100)
    --peak DB            peak level in dBFS (default -3; -30 leaves about
                         eleven bits, like a quiet 8-bit sample)
    --ends N             instead of every third note: the N lowest and N
                         highest notes of each range, and N notes below it
                         (piano A0-D1, low organ and bass notes under the
                         40 Hz the estimate reaches: their truth is a note
                         the estimate should not name)

A tuning set: /usr/share/sounds/sf2/FluidR3_GM.sf2 with offset 0; a held-out
set: another General MIDI sound font (TimGM6mb.sf2, Debian package
timgm6mb-soundfont) with offset 1. Needs fluidsynth and sox. The audio is
not committed; pitch_root_eval (scripts/pitch_root_eval.cpp) reads it.
"""
import argparse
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


def render(sound_font, program, note, path, velocity=100, rate=RATE, peak=-3.0):
    with tempfile.TemporaryDirectory() as folder:
        mid = os.path.join(folder, "note.mid")
        raw = os.path.join(folder, "raw.wav")
        with open(mid, "wb") as f:
            f.write(midi_file(program, [(ONSET, LENGTH, note, velocity)]))
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", str(rate), "-O", "float", "-T", "wav",
                        "-o", "synth.reverb.active=0", "-o", "synth.chorus.active=0", "-F", raw, sound_font, mid],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["sox", "-V1", "-D", raw, "-c", "1", "-b", "16", path, "pad", "0", str(SECONDS), "trim", "0",
                        str(SECONDS), "gain", "-n", str(peak)], check=True)


def notes_of(low, high, offset, ends):
    if not ends:
        return list(range(low + offset, high + 1, 3))
    below = [n for n in range(max(0, low - 2 * ends), low, 2)]
    edge = list(range(low, min(high, low + ends - 1) + 1)) + list(range(max(low, high - ends + 1), high + 1))
    return sorted(set(below + edge))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sound_font")
    parser.add_argument("out")
    parser.add_argument("offset", nargs="?", type=int, default=0)
    parser.add_argument("--velocity", default="100")
    parser.add_argument("--rate", type=int, default=RATE)
    parser.add_argument("--peak", type=float, default=-3.0)
    parser.add_argument("--ends", type=int, default=0)
    args = parser.parse_args()
    velocities = [int(v) for v in args.velocity.split(",")]
    os.makedirs(args.out, exist_ok=True)
    lines = []
    for family, program, low, high in INSTRUMENTS:
        for note in notes_of(low, high, args.offset, args.ends):
            for velocity in velocities:
                suffix = "" if velocities == [100] else f"_v{velocity}"
                name = f"{family}_{program}_{note}{suffix}.wav"
                render(args.sound_font, program, note, os.path.join(args.out, name), velocity, args.rate, args.peak)
                lines.append(f"{name} {family} {program} {note} {ONSET}")
    with open(os.path.join(args.out, "notes.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Renders a set of melodic phrases for measuring Auto Chop (Melodic by
Frequency): legato bass, voice, organ and wind lines, plucked arpeggios
ringing over each other, octave leaps over ringing notes and clean struck
notes, 44 files from a General MIDI sound font with FluidSynth (see
render_test_audio.py). The truth goes to notes.txt in the same form as the
test recordings' ("file onset:note ..."). Not committed: score_chops.py
reads it.

    scripts/render_chop_sets.py fluid|tim|musescore OUTPUT_FOLDER [SEED]

musescore takes MuseScore_General.sf3 (Debian musescore-general-soundfont).

Another SEED gives another set of the same kinds (other notes, timings and
rates), to check that a change holds beyond the phrases it was made on.
"""
import importlib.util
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("render_test_audio", os.path.join(HERE, "render_test_audio.py"))
r = importlib.util.module_from_spec(spec)
spec.loader.exec_module(r)

which, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
font = {"fluid": r.SOUND_FONT, "tim": r.TIMGM, "musescore": "/usr/share/sounds/sf3/MuseScore_General.sf3"}[which]
rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else {"fluid": 11, "tim": 29, "musescore": 53}[which])


def times(n, step, jitter=0.03, first=0.3):
    t = first + rng.uniform(0, 0.05)
    res = []
    for _ in range(n):
        res.append(round(t, 4))
        t += step + rng.uniform(-jitter, jitter)
    return res


def walk(lo, hi, n, steps=(-5, -3, -2, -1, 1, 2, 3, 4, 5, 7)):
    note = rng.randint(lo, hi)
    res = [note]
    while len(res) < n:
        m = note + rng.choice(steps)
        if lo <= m <= hi and m != note:
            note = m
            res.append(m)
    return res


jobs = []  # (name, program, [(onset, length, note, velocity)], rate)


def legato(name, prog, lo, hi, n, step, rate=44100):
    ts, ns = times(n, step), walk(lo, hi, n)
    notes = []
    for i, (t, nn) in enumerate(zip(ts, ns)):
        end = ts[i + 1] if i + 1 < n else t + step
        notes.append((t, end - t, nn, rng.randint(80, 110)))
    jobs.append((name, prog, notes, rate))


for prog, nm in [(33, "fingered_bass"), (34, "picked_bass"), (35, "fretless_bass"), (32, "acoustic_bass"),
                 (38, "synth_bass")]:
    for v in range(2):
        legato(f"{nm}_legato{v}", prog, 28, 50, 7, rng.uniform(0.35, 0.6), rate=rng.choice([44100, 22050]))
for prog, nm in [(32, "acoustic_bass"), (33, "fingered_bass")]:
    base = rng.randint(28, 40)
    scale = [base + s for s in (0, 2, 4, 5, 7, 9, 11, 12)]
    jobs.append((f"{nm}_scale", prog, [(t, 0.38, n, 100) for t, n in zip(times(8, 0.45), scale)], 44100))
    repeated = [base + 7] * 3 + [base + 5] * 3 + [base] * 2
    jobs.append((f"{nm}_repeated", prog, [(t, 0.33, n, 100) for t, n in zip(times(8, 0.4), repeated)], 44100))
for prog, nm in [(52, "choir"), (53, "voice_oohs"), (54, "synth_voice")]:
    for v in range(2):
        legato(f"{nm}_{v}", prog, 52, 74, 6, rng.uniform(0.6, 0.9), rate=rng.choice([44100, 22050]))
for prog, nm in [(19, "church_organ"), (20, "reed_organ"), (16, "drawbar_organ")]:
    legato(nm, prog, 48, 72, 7, rng.uniform(0.4, 0.6))
for prog, nm in [(48, "strings"), (42, "cello"), (73, "flute"), (66, "tenor_sax"), (56, "trumpet"), (71, "clarinet")]:
    legato(f"{nm}_legato", prog, {42: 36, 66: 44}.get(prog, 55), {42: 60, 66: 68}.get(prog, 79), 6,
           rng.uniform(0.3, 0.5))
for v in range(3):  # pizzicato arpeggios: each note rings over the next
    root = rng.randint(36, 48)
    ns = [root, root + 7, root + 12, root + 16, root + 19][: 4 + v % 2]
    jobs.append((f"pizzicato_arpeggio{v}", 45,
                 [(t, 1.2, n, 100) for t, n in zip(times(len(ns), rng.uniform(0.3, 0.45)), ns)], 44100))
for prog, nm in [(8, "celesta"), (10, "music_box"), (11, "vibraphone_leaps")]:  # octave leaps over ringing notes
    a = rng.randint(62, 74)
    b = a + 5
    ns = [a, a + 12, b, b + 12, a + 7, a + 19]
    jobs.append((f"{nm}_octaves", prog, [(t, 0.9, n, 100) for t, n in zip(times(len(ns), rng.uniform(0.35, 0.5)), ns)],
                 44100))
for prog, nm in [(0, "piano"), (12, "marimba"), (24, "nylon_guitar"), (25, "steel_guitar"), (6, "harpsichord"),
                 (11, "vibraphone"), (13, "xylophone"), (46, "harp")]:
    lo, hi = {13: (65, 89), 46: (48, 79)}.get(prog, (48, 76))
    ns, ts = walk(lo, hi, 7), times(7, rng.uniform(0.3, 0.45))
    jobs.append((f"{nm}_clean", prog, [(t, 0.25, n, rng.randint(80, 115)) for t, n in zip(ts, ns)],
                 rng.choice([44100, 22050])))

lines = []
for name, prog, notes, rate in jobs:
    length = max(t + l for t, l, _, _ in notes) + 0.4
    r.render(prog, notes, os.path.join(out, name + ".wav"), rate, round(length, 3), font)
    lines.append(name + ".wav " + " ".join(f"{t:.4f}:{n}" for t, _, n, _ in notes))
with open(os.path.join(out, "notes.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
print(len(jobs), "files", sum(len(j[2]) for j in jobs), "notes")

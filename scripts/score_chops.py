#!/usr/bin/env python3
"""Scores chop starts and roots on a folder of phrases with notes.txt
(render_chop_sets.py, or tests/data/rendered), beside aubio's onsets.

    scripts/score_chops.py FOLDER zandrel|perc|aubio [--files] [--groups]
    scripts/score_chops.py FOLDER --compare OLD_EVAL      (needs EVAL)

EVAL names the chop_eval program (scripts/chop_eval.cpp; default
/tmp/chop_eval). A note's start is right when the region start nearest to
its note-on lies from 20 ms before to 2 ms after it; early, late, late by
more than 60 ms, or missing when none lies within 150 ms. A repeated note is
part of the note before (a chop by frequency cuts where the pitch changes).
Its root is right when the region playing the middle of the note has it.
--compare counts the notes whose start or root is right with OLD_EVAL and
wrong with EVAL, and the other way round.
"""
import collections
import os
import subprocess
import sys

folder = sys.argv[1]
exe = os.environ.get("EVAL", "/tmp/chop_eval")
truth = {}
for line in open(os.path.join(folder, "notes.txt")):
    parts = line.split()
    if parts:
        truth[parts[0]] = [(float(p.split(":")[0]), int(p.split(":")[1])) for p in parts[1:]]


def regions(program, path, tool="zandrel"):
    if tool == "aubio":
        out = subprocess.run(["aubioonset", "-i", path], capture_output=True, text=True).stdout
        return [(float(x), -1) for x in out.split()]
    out = subprocess.run([program, path] + (["perc"] if tool == "perc" else []), capture_output=True,
                         text=True).stdout
    return [(float(a), int(b)) for a, b in (line.split() for line in out.splitlines())]


def judge(regs, notes, i):
    """(ms from the note-on to the nearest start or None, start right, root right)"""
    t, n = notes[i]
    if not regs:
        return None, False, False
    ms = (min(regs, key=lambda r: abs(r[0] - t))[0] - t) * 1000
    end = notes[i + 1][0] if i + 1 < len(notes) else t + 0.2
    playing = [r for r in regs if r[0] <= (t + end) / 2]
    return ms, -20 <= ms <= 2, bool(playing) and playing[-1][1] == n


def counted(notes):
    return [i for i in range(len(notes)) if i == 0 or notes[i - 1][1] != notes[i][1]]


if "--compare" in sys.argv:
    old = sys.argv[sys.argv.index("--compare") + 1]
    c = collections.Counter()
    for name, notes in sorted(truth.items()):
        a, b = regions(old, os.path.join(folder, name)), regions(exe, os.path.join(folder, name))
        for i in counted(notes):
            _, sa, ra = judge(a, notes, i)
            _, sb, rb = judge(b, notes, i)
            if (sa and not sb) or (ra and not rb):
                print(f"  wrong now: {name} note {i} {notes[i]}" + (" start" if sa and not sb else "") +
                      (" root" if ra and not rb else ""))
            c["start lost"] += sa and not sb
            c["start gained"] += sb and not sa
            c["root lost"] += ra and not rb
            c["root gained"] += rb and not ra
    print(f"{folder}: starts right before, wrong now {c['start lost']}, gained {c['start gained']}; "
          f"roots right before, wrong now {c['root lost']}, gained {c['root gained']}")
    sys.exit(0)

tool = sys.argv[2]


def group(name):
    for g in ["legato", "scale", "repeated", "choir", "voice", "organ", "pizzicato", "octaves", "clean"]:
        if g in name:
            return g
    return "other"


total = collections.Counter()
by_group = collections.defaultdict(collections.Counter)
for name, notes in sorted(truth.items()):
    regs = regions(exe, os.path.join(folder, name), tool)
    c = collections.Counter()
    deviations = []
    for i in counted(notes):
        c["notes"] += 1
        ms, _, root = judge(regs, notes, i)
        deviations.append(None if ms is None else round(ms))
        if ms is None or abs(ms) > 150:
            c["missing"] += 1
        elif -20 <= ms <= 2:
            c["within"] += 1
        elif ms > 60:
            c["late>60"] += 1
        elif ms > 2:
            c["late"] += 1
        else:
            c["early"] += 1
        c["root"] += tool == "zandrel" and root
    total += c
    by_group[group(name)] += c
    if "--files" in sys.argv:
        print(name, dict(c), deviations, [r[1] for r in regs])


def row(label, c):
    n = c["notes"]
    text = (f"{label:12s} {n:4d} within {c['within']:4d} ({100 * c['within'] / max(n, 1):5.1f}%) early {c['early']:3d} "
            f"late {c['late']:3d} late>60 {c['late>60']:3d} missing {c['missing']:3d}")
    return text + (f" roots {c['root']:4d}" if tool == "zandrel" else "")


if "--groups" in sys.argv:
    for g in sorted(by_group):
        print(row(g, by_group[g]))
print(row("TOTAL", total))

#!/usr/bin/env python3
"""Compares two per-region outputs of pitch_root_eval (run with --files) on
the same folder: every region whose judgement of our estimate changed, and a
count of each kind of change. Organ notes are left out, as in the totals.

    scripts/pitch_root_compare.py BEFORE.txt AFTER.txt

A line reads "worse" when a region named right before names another note
now, "lost" when it is not detected now, "better" when it is right now, and
"changed" for the other changes (another wrong note, or a wrong note no
longer detected).
"""
import collections
import sys


def regions(path):
    found = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) > 5 and fields[0].endswith(".wav") and fields[3] == "ours":
                found[(fields[0], fields[1])] = (fields[4], fields[5])
    return found


def main():
    before, after = regions(sys.argv[1]), regions(sys.argv[2])
    counts = collections.Counter()
    for key in sorted(before):
        if "organ" in key[0] or key not in after or before[key][0] == after[key][0]:
            continue
        was, now = before[key][0], after[key][0]
        kind = ("worse" if now == "W" else "lost") if was == "r" else ("better" if now == "r" else "changed")
        counts[kind] += 1
        print(f"{kind:8} {key[0]:28} {key[1]:9} {was} {before[key][1]:>8} -> {now} {after[key][1]:>8}")
    print(" ".join(f"{kind} {counts[kind]}" for kind in ("worse", "lost", "better", "changed")))


if __name__ == "__main__":
    main()

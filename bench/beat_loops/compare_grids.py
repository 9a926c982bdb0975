#!/usr/bin/python3
# Compares two runs' per-file results (score_grids.py's PERFILE_OUT) on the
# same set: lists the loops whose class changed, and those right before and
# wrong now first.
# Usage: compare_grids.py BEFORE.perfile AFTER.perfile
import sys
def load(p):
    return {l.split('\t')[0]: l.rstrip('\n').split('\t')[1:] for l in open(p) if l.strip()}
a, b = load(sys.argv[1]), load(sys.argv[2])
worse = [n for n in a if a[n][0] == 'on' and b.get(n, ['none'])[0] != 'on']
better = [n for n in a if a[n][0] != 'on' and b.get(n, ['none'])[0] == 'on']
for title, names in (('right before, wrong now', worse), ('wrong before, right now', better)):
    print(f'{title}: {len(names)}')
    for n in sorted(names): print(f'  {n}\t{" ".join(a[n])}\t->\t{" ".join(b.get(n, ["none"]))}')

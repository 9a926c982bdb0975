#!/usr/bin/python3
# Scores beat markers against a rendered set's truth: per loop 'on' (median
# marker distance to the beats, at the tempo or twice or half of it, within
# 20 ms), 'off' (right tempo, grid off the beats) or 'tempo' (another tempo).
# Usage: score_grids.py SETDIR MARKERS [PERFILE_OUT]; MARKERS has a line per
# file: its path, then the marker times in seconds.
import sys, json, statistics as st
truth = {t['name']: t for t in json.load(open(sys.argv[1] + '/truth.json'))}
res = {}
for line in open(sys.argv[2]):
    p = line.split()
    if not p: continue
    name = p[0].split('/')[-1].rsplit('.', 1)[0]
    res[name] = [float(x) for x in p[1:]]
def classify(t, m):
    if len(m) < 4: return 'none', 0, 0
    iv = sorted(m[i] - m[i-1] for i in range(1, len(m)))
    bpm = 60 / st.median(iv)
    oc = 0
    for f in (1.0, 2.0, 0.5):
        if abs(bpm - f * t['bpm']) <= 0.015 * f * t['bpm']: oc = f
    if oc == 0: return 'tempo', bpm, 0
    per = t['beat'] / max(oc, 1.0)
    d = [abs((x - t['first']) - round((x - t['first']) / per) * per) for x in m]
    md = st.median(d)
    return ('on' if md <= 0.020 else 'off'), bpm, md
tot = {}
lines = []
for name, t in truth.items():
    c, bpm, md = classify(t, res.get(name, []))
    k = 'uncut' if t['cut'] == 0 else 'cut'
    tot.setdefault(k, {}).setdefault(c, 0); tot[k][c] += 1
    lines.append(f'{name}\t{c}\t{bpm:.2f}\t{md*1000:.1f}ms')
for k in ('uncut', 'cut'):
    print(k, sum(tot[k].values()), ' '.join(f'{c}={n}' for c, n in sorted(tot[k].items())))
if len(sys.argv) > 3: open(sys.argv[3], 'w').write('\n'.join(lines) + '\n')

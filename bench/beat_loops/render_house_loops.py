#!/usr/bin/python3
# Four-on-the-floor loops: a kick on every beat and hats on every off-beat at
# HAT_LEVEL (of the kick's 1.0), with no snare ('house'), with a clap on two
# and four ('houseclap'), and with quieter closed hats on the beats as well
# ('househats'); 4 bars on six kits at 118, 124 and 128 BPM, uncut and cut
# a quarter, half and three quarters of a beat late. Loud off-beat hats must
# not draw the grid off the kicks.
# Usage: render_house_loops.py OUTDIR [HAT_LEVEL=0.5]   (python3-numpy, python3-soundfile)
import sys, json, os
out = sys.argv[1]
level = float(sys.argv[2]) if len(sys.argv) > 2 else 0.5
sys.argv = ['x', os.path.join(out, '_unused'), 'tune']
exec(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'render_loops.py')).read().split("out = sys.argv[1]")[0])
BARS = 4
offbeat_hats = [(2, s, level) for s in (2, 6, 10, 14)]
kicks = [(0, s, 1.0) for s in (0, 4, 8, 12)]
G['house'] = (4, kicks + offbeat_hats)
G['houseclap'] = (4, kicks + offbeat_hats + [(1, 4, .8), (1, 12, .8)])
G['househats'] = (4, kicks + offbeat_hats + [(2, s, .3) for s in (0, 4, 8, 12)])
os.makedirs(out, exist_ok=True)
truth = []
for kit in ['electro', 'vari', 'electro2', 'colombo', 'pearl', 'pacific']:
    for g in ['house', 'houseclap', 'househats']:
        for bpm in (118, 124, 128):
            for cut in (0.0, 0.25, 0.5, 0.75):
                y, first, beat = render(kit, g, bpm, cut, bpm)
                name = f'{kit}_{g}_{bpm}_c{int(cut*100)}'
                sf.write(f'{out}/{name}.wav', y, RATE, subtype='PCM_16')
                truth.append({'name': name, 'bpm': bpm, 'first': first, 'beat': beat, 'cut': cut, 'dur': len(y) / RATE})
json.dump(truth, open(out + '/truth.json', 'w'))
print(len(truth))

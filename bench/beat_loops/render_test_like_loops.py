# The drum-loop test's grooves, tempi and lead-ins (16 s) on the tuning and
# the held-out kits, uncut and cut between beats.
# Usage: render_test_like_loops.py OUTROOT   (writes OUTROOT/held16, OUTROOT/tune16)
import sys, json, math, os
root = sys.argv[1]
sys.argv = ['x', os.path.join(root, '_unused'), 'held']
exec(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'render_loops.py')).read().split("out = sys.argv[1]")[0])
import numpy as np, soundfile as sf, os
def render16(kit, groove, bpm, lead, cut, seed, seconds=16.0):
    beat = 60.0 / bpm
    bars = int(math.ceil((seconds + beat) / (4 * beat))) + 1
    y, first, _ = render(kit, groove, bpm, cut, seed, bars)
    n = int(seconds * RATE) - int(lead * RATE) if cut == 0 else int(seconds * RATE)
    y = y[:n]
    if cut == 0 and lead > 0:
        y = np.concatenate([np.zeros(int(round(lead * RATE))), y]); first = int(round(lead * RATE)) / RATE
    return 0.7 * y / np.max(np.abs(y)), first, beat
CASES = [('syncbreak', 126, 0.0), ('amen', 98, 0.12), ('amen', 126, 0.31), ('shuffle', 145, 0.0), ('shuffle', 90, 0.12), ('funk', 100, 0.0), ('funk', 155, 0.12), ('funk', 168, 0.31)]
for which, kits in (('held16', ['colombo', 'pearl', 'millo', 'cajon', 'pacific']), ('tune16', ['electro', 'vari', 'electro2', 'vari2', 'electro3'])):
    out = os.path.join(root, which); os.makedirs(out, exist_ok=True); truth = []
    for ki, kit in enumerate(kits):
        for ci, (g, bpm, lead) in enumerate(CASES):
            for cut in (0.0, 0.25, 0.5, 0.75):
                y, first, beat = render16(kit, g, bpm, lead, cut, 77 * ki + ci)
                name = f'{kit}_{g}_{bpm}_c{int(cut*100)}'
                sf.write(f'{out}/{name}.wav', y, RATE, subtype='PCM_16')
                truth.append({'name': name, 'bpm': bpm, 'first': first, 'beat': beat, 'cut': cut, 'dur': len(y) / RATE})
    json.dump(truth, open(out + '/truth.json', 'w'))
    print(which, len(truth))

#!/usr/bin/python3
# Renders further tuning loop sets for Find Beats, with their truth in
# truth.json as render_loops.py does: the six grooves of render_loops.py
# (or, with --new-grooves, a two-step, a dembow, a half-time groove and a
# hip-hop groove) on ten kits, each at a tempo drawn from 82..170 BPM,
# uncut and cut a quarter, half and three quarters of a beat late. The kits:
# Millo_MultiLayered2 and 3 (two sets of hits each), ElectricEmpireKit and
# ForzeeStereo of hydrogen-drumkits, and the kick, snare and closed hat of
# Black_Pearl_4_LV2.sf2, Red_Zeppelin_4_LV2.sf2, MuseScore_General.sf3 and
# MuseScore_General_Lite.sf3, rendered once into OUTDIR/../hits by
# fluidsynth and trimmed by sox (undithered, so that a set renders the same
# every time).
# Usage: render_more_loops.py OUTDIR BARS SEED [--new-grooves | --shuffles]
#   (--shuffles: the shuffle of render_loops.py at tempi spread over the
#   range, and the half-time groove)
#   (python3-numpy, python3-soundfile, fluidsynth, sox). The sets measured so
#   far: SEED = 13 BARS + 7 and 31 BARS + 3 at 2, 4, 8 and 16 bars, and
#   17 BARS + 11 with --new-grooves at 4, 8 and 16 bars; 59 BARS + 23 at 2,
#   4, 8 and 16 bars, 61 BARS + 29 with --new-grooves at 2, 4 and 8 bars,
#   seeds 7, 3, 5 (and 41, 44, 47) with --shuffles at 2, 4 and 8 bars.
import os, sys, json, random, struct, subprocess, tempfile
out, bars, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
new_grooves = '--new-grooves' in sys.argv
shuffles = '--shuffles' in sys.argv
here = os.path.dirname(os.path.abspath(__file__))
sys.argv = ['x', os.path.join(out, '_unused'), 'tune']
exec(open(os.path.join(here, 'render_loops.py')).read().split("out = sys.argv[1]")[0])
BARS = bars
HITS = os.path.join(os.path.dirname(os.path.abspath(out)), 'hits')

def vlq(n):
    b = [n & 0x7f]; n >>= 7
    while n: b.insert(0, 0x80 | (n & 0x7f)); n >>= 7
    return bytes(b)

def one_note(ch, note):
    ev = vlq(0) + bytes([0xC0 | ch, 0]) + vlq(48) + bytes([0x90 | ch, note, 110])
    ev += vlq(480) + bytes([0x80 | ch, note, 0]) + vlq(0) + b'\xff\x2f\x00'
    return b'MThd' + struct.pack('>IHHH', 6, 0, 1, 480) + b'MTrk' + struct.pack('>I', len(ev)) + ev

SOUNDFONTS = {'bpearl': ('/usr/share/sounds/sf2/Black_Pearl_4_LV2.sf2', 0),
              'redzep': ('/usr/share/sounds/sf2/Red_Zeppelin_4_LV2.sf2', 0),
              'msfull': ('/usr/share/sounds/sf3/MuseScore_General.sf3', 9),
              'msgen': ('/usr/share/sounds/sf3/MuseScore_General_Lite.sf3', 9)}
os.makedirs(HITS, exist_ok=True)
for kit, (font, ch) in SOUNDFONTS.items():
    for what, note in (('kick', 36), ('snare', 38), ('hat', 42)):
        path = f'{HITS}/{kit}_{what}.wav'
        if os.path.exists(path): continue
        with tempfile.TemporaryDirectory() as d:
            open(d + '/a.mid', 'wb').write(one_note(ch, note))
            subprocess.run(['fluidsynth', '-ni', '-q', '-r', '44100', '-T', 'wav', '-O', 'float', '-o',
                            'synth.reverb.active=0', '-o', 'synth.chorus.active=0', '-F', d + '/a.wav', font,
                            d + '/a.mid'], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # From the hit's start (the note-on is 48 ticks in), 0.6 s.
            subprocess.run(['sox', '-V1', '-D', d + '/a.wav', '-c', '1', '-b', '16', path, 'silence', '1', '0.0005',
                            '0.5%', 'trim', '0', '0.6'], check=True)

M2, M3 = 'Millo_MultiLayered2/', 'Millo_MultiLayered3/'
KITS.update({
    'millo2': (M2 + 'bd_02.flac', M2 + 'rsnare_02.flac', M2 + 'hhclosed_02.flac'),
    'millo2j': (M2 + 'bd_04.flac', M2 + 'jsnare_03.flac', M2 + 'hhclosed_04.flac'),
    'millo3': (M3 + 'bd_02.flac', M3 + 'sd_03.flac', M3 + 'hh_02.flac'),
    'millo3b': (M3 + 'bd_04.flac', M3 + 'sd_06.flac', M3 + 'hh_04.flac'),
    'ee': ('ElectricEmpireKit/EE_Kick_Hard_1.flac', 'ElectricEmpireKit/EE_Snare_1.flac',
           'ElectricEmpireKit/EE_Hat_Cl_Dirty.flac'),
    'forzee': ('ForzeeStereo/Kick-3.wav', 'ForzeeStereo/Snare-3.wav', 'ForzeeStereo/HiHatClosed-3.wav'),
})
for kit in SOUNDFONTS:
    KITS[kit] = tuple(f'{HITS}/{kit}_{what}.wav' for what in ('kick', 'snare', 'hat'))
_load = load
def load(p):
    return _load(p) if not p.startswith('/') else _load(os.path.relpath(p, K))
NEW_GROOVES = {
    'twostep': (4, [(0,0,1.0),(0,10,.9),(1,4,.9),(1,12,.9),(1,15,.3)] + hats(4,2,.25,.2)),
    'dembow': (4, [(0,0,1.0),(0,4,1.0),(0,8,1.0),(0,12,1.0),(1,3,.8),(1,6,.8),(1,11,.8),(1,14,.8)] + hats(4,2,.2,.2)),
    'halftime': (4, [(0,0,1.0),(0,3,.6),(0,11,.7),(1,8,.95),(1,14,.3)] + hats(4,1,.25,.15)),
    'hiphop': (4, [(0,0,1.0),(0,7,.7),(0,9,.8),(1,4,.9),(1,12,.9)] + hats(4,2,.3,.2)),
}
if new_grooves:
    G.clear()
    G.update(NEW_GROOVES)
elif shuffles:
    shuffle = G['shuffle']
    G.clear()
    G.update({'shuffle': shuffle, 'halftime': NEW_GROOVES['halftime']})
kits = ['millo2', 'millo2j', 'millo3', 'millo3b', 'bpearl', 'msfull', 'ee', 'forzee', 'redzep', 'msgen']
os.makedirs(out, exist_ok=True)
rng = random.Random(seed)
truth = []
for ki, kit in enumerate(kits):
    for gi, groove in enumerate(G):
        # With --shuffles the shuffle's tempo steps 9 BPM from kit to kit,
        # so that a set spans the range.
        bpm = 82 + (ki * 9 + seed) % 89 if shuffles and gi == 0 else rng.choice(range(82, 171))
        for cut in (0.0, 0.25, 0.5, 0.75):
            y, first, beat = render(kit, groove, bpm, cut, seed * 100 + ki * 10 + gi)
            name = f'{kit}_{groove}_{bpm}_c{int(cut*100)}'
            sf.write(f'{out}/{name}.wav', y, RATE, subtype='PCM_16')
            truth.append({'name': name, 'bpm': bpm, 'first': first, 'beat': beat, 'cut': cut, 'dur': len(y) / RATE})
json.dump(truth, open(f'{out}/truth.json', 'w'), indent=0)
print(out, len(truth))

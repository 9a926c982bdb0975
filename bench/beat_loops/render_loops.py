#!/usr/bin/python3
# Renders the drum loops Find Beats' grids are measured on, with their truth
# (tempo, first beat) in truth.json: six grooves on five kits, each uncut and
# cut a quarter, half and three quarters of a beat late. 'tune' uses the kits
# the tests use (HardElectro1, VariBreaks), 'held' five other kits of
# hydrogen-drumkits, never used for tuning, 'lmms' five kits of LMMS's drum
# samples (Debian package lmms-common), another source again, 'hexter' five
# kits of the DX7 synthesizer hexter's percussive programs, each hit rendered
# by scripts/render_synth_sets.py's DSSI host (its packages and gcc), and
# 'synth' five kits of short notes of WhySynth's, Xsynth's and hexter's
# struck, plucked and bass programs (no drum programs), low keys for kicks
# and high ones for hats, whose attacks range from a millisecond to tens of
# them (a slow hit reaches -20 dB of its peak 25-45 ms after its note-on).
# Usage: render_loops.py OUTDIR tune|held|lmms|hexter|synth [BARS=4]   (python3-numpy, python3-soundfile)
import os, sys, json, random
import numpy as np
import soundfile as sf
K = '/usr/share/hydrogen/data/drumkits/'
RATE = 44100
KITS = {
  # tuning: the kits the tests use
  'electro': ('HardElectro1/HardHse_K_02.flac', 'HardElectro1/Clap_1.flac', 'HardElectro1/CHH_1.flac'),
  'vari': ('VariBreaks/VP Kick 1.flac', 'VariBreaks/VP Snare 1.flac', 'VariBreaks/VP Hat 1 Cl.flac'),
  'electro2': ('HardElectro1/PowR_BD_1.flac', 'HardElectro1/PowR_SN_1.flac', 'HardElectro1/PowR_HH_1.flac'),
  'vari2': ('VariBreaks/VP Kick 2.flac', 'VariBreaks/VP Snare 2.flac', 'VariBreaks/VP Hat 2 Cl.flac'),
  'electro3': ('HardElectro1/HardHse_K_03_B.flac', 'HardElectro1/Amp_Clap_1.flac', 'HardElectro1/Hard_CHH_01.flac'),
  # held out
  'colombo': ('ColomboAcousticDrumkit/bassdrum-4mics-br-stereo-normal3.flac', 'ColomboAcousticDrumkit/snare-opaque-normal-mic-normal_shot2.flac', 'ColomboAcousticDrumkit/hihat-closed-4.flac'),
  'pearl': ('The Black Pearl 1.0/PearlKick-Hard.wav', 'The Black Pearl 1.0/PearlSnare-Hard.wav', 'The Black Pearl 1.0/SabianHatClosed-Med.wav'),
  'millo': ('Millo-Drums_v.1/bd1.flac', 'Millo-Drums_v.1/snare1.flac', 'Millo-Drums_v.1/closehihat3.flac'),
  'cajon': ('Gimme A Hand 1.0/CajonThumps-Hard.wav', 'Gimme A Hand 1.0/CajonSlaps-Hard.wav', 'Gimme A Hand 1.0/Maraca-Med.wav'),
  'pacific': ('BJA_Pacific/BD_04.aiff', 'BJA_Pacific/SN_04.aiff', 'BJA_Pacific/HH_04.aiff'),
}
L = '/usr/share/lmms/samples/drums/'
KITS.update({
  'lk1': (L + 'kick01.ogg', L + 'snare01.ogg', L + 'hihat_closed01.ogg'),
  'lk2': (L + 'bassdrum_acoustic01.ogg', L + 'snare_muffled01.ogg', L + 'hihat_closed03.ogg'),
  'lk3': (L + 'kick_hiphop01.ogg', L + 'snare_hiphop01.ogg', L + 'hihat_closed02.ogg'),
  'lk4': (L + 'bassdrum02.ogg', L + 'clap02.ogg', L + 'shaker01.ogg'),
  'lk5': (L + 'kick_soft01.ogg', L + 'snare_short01.ogg', L + 'hihat_closed05.ogg'),
})
# hexter's programs: LOG DRUM 62, TIMPANI 61, a-ha TOM 33, BeatMeHrdr 66, DIGI DRUM1 65, Nasty KCP2 68
X = 'dssi:hexter:0:'
KITS.update({
  'hx1': (X + '62:LOG DRUM@36', X + '66:BeatMeHrdr@36', X + '65:DIGI DRUM1@84'),
  'hx2': (X + '62:LOG DRUM@40', X + '33:a-ha TOM@60', X + '65:DIGI DRUM1@72'),
  'hx3': (X + '61:TIMPANI@36', X + '66:BeatMeHrdr@48', X + '65:DIGI DRUM1@60'),
  'hx4': (X + '33:a-ha TOM@36', X + '68:Nasty KCP2@60', X + '66:BeatMeHrdr@84'),
  'hx5': (X + '62:LOG DRUM@48', X + '65:DIGI DRUM1@36', X + '68:Nasty KCP2@84'),
})
# attack (ms to -40 / -20 / -6 dB of the peak) noted after each hit
W, Y = 'dssi:whysynth:', 'dssi:xsynth:0:'
KITS.update({
  'sy1': (W + '2:45:K4oid: Mini Bass@36', W + '2:56:K4oid: Xylophone@60', X + '13:XYLOPHONE@96'),  # 19/26/30, 15/27/41, 0/0/0
  'sy2': (X + '32:FUNK-BASS1@36', W + '2:93:K4oid: Islandbell@72', Y + '40:Ploink Box@96'),  # 19/38/40, 12/23/33, 0/0/0
  'sy3': (X + '12:MARIMBA@36', W + '0:42:pseudo steel drums@60', X + '14:CLAV.    B@96'),  # 0/0/0, 0/0/0, 0/0/0
  'sy4': (Y + '25:VS Bass 1@36', W + '2:108:K4oid: Kaliohpann@60', W + '2:57:K4oid: WaterBells@84'),  # 0/0/0, 15/40/68, 14/25/38
  'sy5': (W + '2:25:K4oid: Bob\'sBass@36', W + '2:4:K4oid: Cla Bell@72', W + '2:92:K4oid: GlockGlock@96'),  # 5/10/30, 5/10/13, 4/8/13
})
def synth_hit(p):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts'))
    import render_synth_sets
    inst, key = p.rsplit('@', 1)
    return render_synth_sets.dssi_render(inst, [(0.0, 0.08, int(key), 110)]).astype(float), RATE
def load(p):
    if p.startswith('dssi:'): x, r = synth_hit(p)
    else:
        x, r = sf.read(p if p.startswith('/') else K + p, always_2d=True); x = x.mean(axis=1)
    if r != RATE:
        n = int(round(len(x) * RATE / r)); x = np.interp(np.arange(n) * r / RATE, np.arange(len(x)), x)
    x = x[:int(0.5 * RATE)]
    f = int(0.02 * RATE)
    if len(x) > f: x[-f:] *= np.linspace(1, 0, f)
    return x / np.max(np.abs(x))
def hats(spb, every, on, between, skip=-1):
    return [(2, s, on if s % spb == 0 else between) for s in range(0, 4 * spb, every) if s % spb != skip]
G = {
 'funk': (4, [(0,0,1.0),(0,3,.6),(0,6,.75),(0,10,.85),(1,4,.9),(1,12,.9),(1,7,.2),(1,9,.2)] + hats(4,1,.3,.15)),
 'syncbreak': (4, [(0,0,1.0),(0,6,.8),(0,10,.85),(1,4,.9),(1,9,.5),(1,12,.9),(1,14,.4)] + hats(4,2,.25,.25)),
 'amen': (4, [(0,0,1.0),(0,2,.7),(0,10,.8),(0,11,.6),(1,4,.8),(1,12,.8),(1,7,.4),(1,9,.4),(1,15,.4)] + hats(4,2,.12,.12)),
 'shuffle': (3, [(0,0,1.0),(0,5,.7),(0,11,.6),(1,6,.95),(1,2,.2),(1,4,.2),(1,8,.2),(1,10,.2)] + hats(3,1,.3,.2,1)),
 'rock': (4, [(0,0,1.0),(0,8,.9),(0,10,.6),(1,4,.9),(1,12,.9)] + hats(4,2,.3,.2)),
 'breakb': (4, [(0,0,1.0),(0,7,.7),(0,10,.8),(1,4,.9),(1,12,.9),(1,15,.35),(1,6,.3)] + hats(4,1,.2,.12)),
}
def render(kit, groove, bpm, cut, seed, bars=None):
    bars = bars or BARS
    snd = [load(p) for p in KITS[kit]]
    spb, hits = G[groove]
    beat = 60.0 / bpm
    rng = random.Random(seed)
    total = (bars + 1) * 4 * beat
    mix = np.zeros(int(total * RATE) + RATE)
    for bar in range(bars + 1):
        for d, s, lv in hits:
            t = max(0.0, (bar * 4 + s / spb) * beat + rng.uniform(-.003, .003))
            g = lv * rng.uniform(.9, 1.0)
            a = int(round(t * RATE)); x = snd[d]
            mix[a:a + len(x)] += g * x[:len(mix) - a]
    start = int(round(cut * beat * RATE)); n = int(round(bars * 4 * beat * RATE))
    y = mix[start:start + n]
    y = 0.7 * y / np.max(np.abs(y))
    first = (1 - cut) * beat if cut > 0 else 0.0
    return y, first, beat
out = sys.argv[1]; os.makedirs(out, exist_ok=True)
BARS = int(sys.argv[3]) if len(sys.argv) > 3 else 4
sets = {'tune': ['electro', 'vari', 'electro2', 'vari2', 'electro3'], 'held': ['colombo', 'pearl', 'millo', 'cajon', 'pacific'],
        'lmms': ['lk1', 'lk2', 'lk3', 'lk4', 'lk5'], 'hexter': ['hx1', 'hx2', 'hx3', 'hx4', 'hx5'],
        'synth': ['sy1', 'sy2', 'sy3', 'sy4', 'sy5']}
which = sys.argv[2]
tempi = [98, 126, 100, 90, 145, 114, 133, 108, 86, 120, 152, 94, 104, 118, 138, 92, 112, 128, 160, 96, 102, 124, 84, 140, 110, 99, 131, 88, 116, 148]
truth = []
i = 0
for ki, kit in enumerate(sets[which]):
    for gi, groove in enumerate(G):
        bpm = tempi[(i * 7 + {'tune': 3, 'synth': 5}.get(which, 0)) % len(tempi)]
        seed = 1000 * ki + gi + {'tune': 500, 'synth': 700}.get(which, 0)
        for cut in (0.0, 0.25, 0.5, 0.75):
            y, first, beat = render(kit, groove, bpm, cut, seed)
            name = f'{kit}_{groove}_{bpm}_c{int(cut*100)}'
            sf.write(f'{out}/{name}.wav', y, RATE, subtype='PCM_16')
            truth.append({'name': name, 'bpm': bpm, 'first': first, 'beat': beat, 'cut': cut, 'dur': len(y) / RATE})
        i += 1
json.dump(truth, open(f'{out}/truth.json', 'w'), indent=0)
print(len(truth))

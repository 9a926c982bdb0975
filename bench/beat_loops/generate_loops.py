#!/usr/bin/python3
# Generates drum loops with known beats for measuring Find Beats' grids on
# sounds of no particular kit: a synthesized kick (a falling sine, often with
# a beater click, sometimes driven), snare or hand clap, closed hat or
# shaker, open hat and tom, each of random timbre and decay; seven kinds of
# groove (rock, funk with syncopated kicks and ghost notes, breaks with kicks
# on the "and"s, half-time shuffle, swung eighths, four on the floor,
# sparse) at 70-170 BPM, with humanised timing and velocity and, on some
# loops, a tom fill. Each loop is written uncut and cut a quarter, half and
# three quarters of a beat late, as 16-bit mono FLAC, with its truth in
# truth.json (name, bpm, first beat, beat length, cut, duration, groove),
# which score_grids.py reads. A seed gives the same set on every run.
# Usage: generate_loops.py OUTDIR SEED [LOOPS_PER_GROOVE=6] [BARS=4]
#        (python3-numpy, python3-soundfile)
import os, sys, json
import numpy as np
import soundfile as sf
RATE = 44100

def spectral_filter(x, lo, hi, slope=2):
    n = len(x); X = np.fft.rfft(x); f = np.fft.rfftfreq(n, 1 / RATE)
    g = np.ones_like(f)
    if lo: g *= 1 / np.sqrt(1 + (lo / np.maximum(f, 1)) ** (2 * slope))
    if hi: g *= 1 / np.sqrt(1 + (f / hi) ** (2 * slope))
    return np.fft.irfft(X * g, n)

def env(n, attack, decay):
    t = np.arange(n) / RATE
    e = np.exp(-t / decay)
    a = int(attack * RATE)
    if a > 0: e[:a] *= np.linspace(0, 1, a)
    return e

def kick(r):
    n = int(0.6 * RATE); t = np.arange(n) / RATE
    f0 = r.uniform(40, 75); f1 = r.uniform(90, 400); sw = r.uniform(0.01, 0.07)
    f = f0 + (f1 - f0) * np.exp(-t / sw)
    ph = 2 * np.pi * np.cumsum(f) / RATE
    x = np.sin(ph) * env(n, 0.001, r.uniform(0.08, 0.45))
    if r.random() < 0.7:  # beater click
        c = spectral_filter(r.standard_normal(n), r.uniform(1000, 3000), r.uniform(4000, 9000)) * env(n, 0, r.uniform(0.003, 0.012))
        x += r.uniform(0.1, 0.6) * c / np.max(np.abs(c))
    if r.random() < 0.4: x = np.tanh(r.uniform(1.5, 4) * x)
    return x

def snare(r):
    n = int(0.5 * RATE)
    tf = r.uniform(150, 280); t = np.arange(n) / RATE
    tone = np.sin(2 * np.pi * tf * t) + 0.5 * np.sin(2 * np.pi * tf * 1.6 * t)
    tone *= env(n, 0.001, r.uniform(0.03, 0.12))
    nz = spectral_filter(r.standard_normal(n), r.uniform(700, 2500), r.uniform(5000, 12000)) * env(n, 0.001, r.uniform(0.06, 0.3))
    nz /= np.max(np.abs(nz))
    m = r.uniform(0.2, 0.8)
    return m * tone / np.max(np.abs(tone)) + (1 - m) * nz

def clap(r):
    n = int(0.5 * RATE); x = np.zeros(n)
    base = spectral_filter(r.standard_normal(n), r.uniform(700, 1200), r.uniform(1800, 4000))
    k = r.randint(3, 5); gap = r.uniform(0.006, 0.013)
    for i in range(k):
        a = int(i * gap * RATE); d = 0.004 if i < k - 1 else r.uniform(0.05, 0.25)
        x[a:] += base[a:] * env(n - a, 0.0005, d)
    return x

def hat(r):
    n = int(0.4 * RATE); t = np.arange(n) / RATE
    if r.random() < 0.5:
        src = r.standard_normal(n)
    else:  # metallic: detuned squares
        src = sum(np.sign(np.sin(2 * np.pi * r.uniform(300, 900) * t + r.uniform(0, 6))) for _ in range(6))
    x = spectral_filter(src, r.uniform(5000, 9000), None, 3)
    return x * env(n, 0.0005, r.uniform(0.015, 0.09))

def shaker(r):
    n = int(0.3 * RATE)
    x = spectral_filter(r.standard_normal(n), r.uniform(3000, 6000), r.uniform(9000, 14000))
    return x * env(n, r.uniform(0.008, 0.03), r.uniform(0.02, 0.07))

def tom(r):
    n = int(0.6 * RATE); t = np.arange(n) / RATE
    f0 = r.uniform(80, 250); f = f0 * (1 + 0.4 * np.exp(-t / 0.03))
    return np.sin(2 * np.pi * np.cumsum(f) / RATE) * env(n, 0.001, r.uniform(0.1, 0.4))

def norm(x):
    x = x.copy(); f = int(0.01 * RATE); x[-f:] *= np.linspace(1, 0, f)
    return x / np.max(np.abs(x))

# A groove: list of (drum, position in beats within a bar of 4, velocity).
# drums: K kick, S snare/clap, H hat/shaker, T tom, O open hat
def groove(kind, r):
    h = []
    J = lambda p: r.random() < p
    if kind == 'rock':
        h += [('K', 0, 1.0), ('K', 2, .9)]
        if J(.6): h.append(('K', r.choice([1.5, 2.5, 3.5]), .7))
        h += [('S', 1, .95), ('S', 3, .95)]
        h += [('H', i / 2, .35 if i % 2 == 0 else .25) for i in range(8)]
        swing = None
    elif kind == 'funk':
        h += [('K', 0, 1.0)] + [('K', p, r.uniform(.6, .9)) for p in r.sample([0.75, 1.5, 1.75, 2.5, 2.75, 3.25, 3.5], r.randint(2, 4))]
        h += [('S', 1, .95), ('S', 3, .95)]
        h += [('S', p, r.uniform(.12, .3)) for p in r.sample([0.25, 1.75, 2.25, 3.75, 1.25], r.randint(1, 3))]
        h += [('H', i / 4, .3 if i % 2 == 0 else .18) for i in range(16)]
        swing = None
    elif kind == 'break':
        h += [('K', 0, 1.0), ('K', r.choice([0.5, 0.75]), .75), ('K', 2.5, .85)]
        if J(.6): h.append(('K', 2.75, .65))
        h += [('S', 1, .9), ('S', 3, .9)]
        h += [('S', p, r.uniform(.3, .5)) for p in r.sample([1.75, 2.25, 3.75, 3.25], r.randint(1, 3))]
        h += [('H', i / 2, .2) for i in range(8)]
        swing = None
    elif kind == 'halftime':  # half-time shuffle: triplet grid, snare on 3
        h += [('K', 0, 1.0), ('K', r.choice([2 / 3, 1 + 2 / 3]), .7), ('K', r.choice([2 + 2 / 3, 3 + 2 / 3]), .65)]
        h += [('S', 2, .95)]
        h += [('S', b + 1 / 3, r.uniform(.1, .25)) for b in range(4) if J(.7)]
        h += [('H', b + s, .3 if s == 0 else .2) for b in range(4) for s in (0, 2 / 3)]
        swing = None
    elif kind == 'swing':  # swung eighths
        h += [('K', 0, 1.0), ('K', 2, .9)]
        if J(.5): h.append(('K', 2.5, .7))
        h += [('S', 1, .95), ('S', 3, .95)]
        h += [('H', i / 2, .35 if i % 2 == 0 else .25) for i in range(8)]
        swing = r.uniform(0.6, 0.7)
    elif kind == 'four':
        h += [('K', b, 1.0) for b in range(4)]
        h += [('S', 1, .8), ('S', 3, .8)]
        h += [('O' if J(.5) else 'H', b + .5, .4) for b in range(4)]
        if J(.5): h += [('H', b + p, .15) for b in range(4) for p in (.25, .75)]
        swing = None
    elif kind == 'sparse':
        h += [('K', 0, 1.0)]
        if J(.5): h.append(('K', r.choice([2, 2.5]), .8))
        h += [('S', 3, .9)] if J(.4) else [('S', 1, .9), ('S', 3, .9)]
        if J(.6): h += [('H', b, .25) for b in range(4)]
        swing = None
    if swing:
        h = [(d, (int(p) + swing) if abs(p - int(p) - .5) < 1e-6 else p, v) for d, p, v in h]
    return h

GROOVES = ['rock', 'funk', 'break', 'halftime', 'swing', 'four', 'sparse']

def main():
    out = sys.argv[1]; seed = int(sys.argv[2])
    per = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    bars = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    os.makedirs(out, exist_ok=True)
    truth = []
    for gi, kind in enumerate(GROOVES):
        for li in range(per):
            r = np.random.RandomState(seed * 1000 + gi * 50 + li)
            import random as _random
            rr = _random.Random(seed * 1000 + gi * 50 + li)
            class R:  # both APIs under one name
                pass
            R.uniform = rr.uniform; R.random = rr.random; R.choice = rr.choice; R.sample = rr.sample
            R.randint = rr.randint; R.standard_normal = r.standard_normal
            lo, hi = (70, 110) if kind == 'halftime' and rr.random() < 0.5 else (70, 170)
            bpm = round(rr.uniform(lo, hi), 1)
            beat = 60.0 / bpm
            sounds = {'K': norm(kick(R)), 'S': norm(clap(R) if rr.random() < 0.3 else snare(R)),
                      'H': norm(shaker(R) if rr.random() < 0.25 else hat(R)), 'O': None, 'T': norm(tom(R))}
            # The open hat: noise above 6 kHz, ringing longer. (A closed hat is drawn
            # first and dropped, which keeps every seed's set as it was.)
            o = hat(R); o = o * 0 + spectral_filter(R.standard_normal(len(o)), 6000, None, 3) * env(len(o), 0.001, rr.uniform(0.1, 0.25))
            sounds['O'] = norm(o)
            gains = {'K': rr.uniform(.7, 1), 'S': rr.uniform(.5, 1), 'H': rr.uniform(.15, .6), 'O': rr.uniform(.15, .5), 'T': .6}
            pat = groove(kind, R)
            if rr.random() < 0.3:  # a tom fill on the last beat of the loop
                fill = [('T', 3 + p, .7) for p in (0, .25, .5, .75)]
            else:
                fill = []
            jitter = rr.uniform(0.002, 0.012)
            total = (bars + 1) * 4 * beat
            for cut in (0.0, 0.25, 0.5, 0.75):
                h = _random.Random(seed * 7919 + gi * 131 + li)  # same performance for every cut
                mix = np.zeros(int(total * RATE) + RATE)
                for bar in range(bars + 1):
                    hits = pat + (fill if bar == bars - 1 else [])
                    for d, p, v in hits:
                        if bar == bars - 1 and fill and d != 'T' and p >= 3 and d != 'K': continue
                        t = max(0.0, (bar * 4 + p) * beat + h.gauss(0, jitter))
                        g = v * gains[d] * h.uniform(.8, 1.0)
                        a = int(round(t * RATE)); x = sounds[d]
                        m = min(len(x), len(mix) - a)
                        mix[a:a + m] += g * x[:m]
                start = int(round(cut * beat * RATE)); n = int(round(bars * 4 * beat * RATE))
                y = mix[start:start + n]
                y = 0.7 * y / np.max(np.abs(y))
                first = (1 - cut) * beat if cut > 0 else 0.0
                name = f'g{seed}_{kind}{li}_{bpm:g}_c{int(cut * 100)}'
                sf.write(f'{out}/{name}.flac', y, RATE, subtype='PCM_16')
                truth.append({'name': name, 'bpm': bpm, 'first': first, 'beat': beat, 'cut': cut, 'dur': len(y) / RATE, 'groove': kind})
    json.dump(truth, open(f'{out}/truth.json', 'w'), indent=0)
    print(len(truth))

main()

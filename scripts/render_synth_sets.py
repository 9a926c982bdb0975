#!/usr/bin/env python3
"""Renders synthesizer notes and phrases for measuring Find Root Note and Auto
Chop (Melodic by Frequency) on sounds unlike the General MIDI sound fonts:
ZynAddSubFX's instrument banks and LMMS's own presets, played by LMMS 1.2.2
(Debian packages lmms, python3-numpy and sox; LMMS refuses root unless told,
so it is run with --allowroot), and the DSSI synthesizers hexter (DX7 FM),
WhySynth and Xsynth, played offline by scripts/dssi_render.c (Debian
packages hexter, whysynth, xsynth-dssi, dssi-dev, ladspa-sdk, libasound2-dev
and gcc; the script builds it), and FM voices of our own and csound's FM
instrument models, played by csound (Debian package csound).

    scripts/render_synth_sets.py notes|phrases zyn|zynT|lmms|hexter[T]|whysynth[T]|xsynth|csfm OUTPUT_FOLDER SEED [OFFSET]

notes: every 4th note of each preset's range from OFFSET, at velocities 100
and 70, held 1.5 s from about 0.1 s in 2.2 s files, as render_note_sets.py
lays them out; notes.txt keeps the clear ones only (notes_all.txt has all):
those whose steady part has its strongest peaks on the played note's
harmonics, its fundamental or 2nd and 3rd harmonics strong, and nothing on
the half-harmonics (a period twice as long). Its lines read
"file kind 0 note onset preset" for pitch_root_eval.
phrases: legato and detached lines, ringing arpeggios, octave leaps and
short struck notes, as render_chop_sets.py makes them; notes.txt has
"onset:note" per note for score_chops.py, the onset being where the note's
sound starts when it is played alone with the same timing (the synthesizer
starts notes on its own buffer grid), notes_midi.txt the times as written.

zyn draws two presets a bank with SEED; zynT leaves out the presets that
seeds 12001 and 12002 draw (kept for checking a change on presets it was not
made on); lmms draws 24 of LMMS's melodic presets. LMMS's own instruments
sound 440 Hz at the preset's base note; ZynAddSubFX takes the key as its MIDI
note. The DSSI sources draw 24 of the plugin's named programs whose note in
the middle of their range is clear (FX, drums and organs left out by name),
and take the key as the MIDI note; they start a note at its note-on frame.
csfm plays every one of its 14 instruments. hexterT and whysynthT leave out the programs that seeds 13001 and 13002
(hexter) or 13005 and 13006 (WhySynth) draw.
Renders run six at a time; a render that fails or comes out silent (a
start-up race of LMMS's plugin process) is retried.
"""
import atexit
import collections
import glob
import gzip
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ThreadPoolExecutor

import numpy as np

BPM = 250          # 48 ticks a beat -> 5 ms a tick
TICK = 60.0 / BPM / 48

def zyn_instrument(xiz):
    text = gzip.open(xiz, "rt", encoding="utf-8", errors="replace").read()
    inst = re.search(r"<INSTRUMENT>.*</INSTRUMENT>", text, re.S).group(0)
    return ('<instrument name="zynaddsubfx"><zynaddsubfx portamento="0" filterfreq="64" filterq="64" '
            'bandwidth="64" fmgain="127" resfreq="64" resbw="64" forwardmidicc="1">'
            '<ZynAddSubFX-data version-major="2" version-minor="4" version-revision="1"><MASTER>'
            '<par name="volume" value="100"/><par name="key_shift" value="64"/>'
            '<PART id="0"><par_bool name="enabled" value="yes"/><par name="volume" value="96"/>'
            '<par name="velocity_sensing" value="64"/><par name="min_key" value="0"/><par name="max_key" value="127"/>'
            '<par name="key_shift" value="64"/><par name="rcv_chn" value="0"/>'
            + inst + '</PART></MASTER></ZynAddSubFX-data></zynaddsubfx></instrument>'
            '<eldata fres="0.5" ftype="0" fcut="14000" fwet="0"/>', '')

def xpf_instrument(xpf):
    text = open(xpf, encoding="utf-8").read()
    track = re.search(r"<instrumenttrack\s[^>]*>(.*)</instrumenttrack>", text, re.S).group(1)
    attrs = re.search(r"<instrumenttrack(\s[^>]*)>", text).group(1)
    return track, attrs

def project(instrument, notes):
    if instrument.endswith(".xiz"):
        body, _ = zyn_instrument(instrument)
        attrs = ' pan="0" fxch="0" pitchrange="1" pitch="0" basenote="57" vol="100"'
    else:
        body, attrs = xpf_instrument(instrument)
        pass
    end = max(o + l for o, l, k, v in notes)
    ticks = int(end / TICK) + 48
    ns = "".join('<note pan="0" key="%d" vol="%d" pos="%d" len="%d"/>' % (k, max(1, round(v * 100 / 127)),
                 round(o / TICK), max(1, round(l / TICK))) for o, l, k, v in notes)
    return ('<?xml version="1.0"?>\n<!DOCTYPE lmms-project>\n<lmms-project version="1.0" creator="LMMS" '
            'creatorversion="1.2.2" type="song"><head timesig_numerator="4" mastervol="100" '
            'timesig_denominator="4" bpm="%d" masterpitch="0"/><song><trackcontainer type="song">'
            '<track muted="0" type="0" name="t" solo="0"><instrumenttrack%s>%s</instrumenttrack>'
            '<pattern muted="0" steps="16" name="" pos="0" len="%d" type="1">%s</pattern></track>'
            '</trackcontainer></song></lmms-project>\n') % (BPM, attrs, body, ticks, ns)

ZYN = "/usr/share/zynaddsubfx/banks"
# bank -> (lowest, highest) playing range, kind of line
ZYN_BANKS = {"Bass": (28, 52, "bass"), "Brass": (50, 79, "wind"), "Choir and Voice": (52, 76, "voice"),
             "Guitar": (40, 76, "pluck"), "Plucked": (40, 84, "pluck"), "Reed and Wind": (55, 88, "wind"),
             "Rhodes": (40, 88, "struck"), "Strings": (40, 84, "wind"), "SynthPiano": (36, 90, "struck"),
             "Synth": (40, 84, "wind"), "Organ": (36, 84, "organ")}
LMMS = "/usr/share/lmms/presets"

def presets(source, rng, per_bank=2):
    out = []
    if source in ("zyn", "zynT"):
        held = set()
        if source == "zynT":  # the presets seeds 12001 (notes) and 12002 (phrases) draw are left out
            held = {f for sd in (12001, 12002) for f, *_ in presets("zyn", random.Random(sd))}
        for bank, (lo, hi, kind) in ZYN_BANKS.items():
            files = sorted(f for f in glob.glob(os.path.join(ZYN, bank, "*.xiz")) if f not in held)
            for f in rng.sample(files, per_bank):
                out.append((f, lo, hi, kind))
    elif source == "csfm":
        out = [("csfm:" + name, lo, hi, kind) for name, kind, lo, hi, _ in CSFM]
    elif source.rstrip("T") in DSSI:
        held = set()
        if source.endswith("T"):  # the programs the held-out seeds draw are left out
            held = {f for sd in DSSI_HELD[source[:-1]] for f, *_ in presets(source[:-1], random.Random(sd))}
        source = source.rstrip("T")
        skip = re.compile(r"fx|drum|tom|gong|timpani|bell|chime|noise|<-->|new preset|init|sweep|space|bomb|"
                          r"organ|pipes|orgdw|org7|org combo|evolution|warp|prix|jump|ski\b|rise|kick|snare|hat|"
                          r"cymbal|perc|zap|laser|siren|wind\b|whistle|effect|sfx|weird|strange|silly|crazy", re.I)
        seen, progs = set(), []
        for bank, prog, name in dssi_programs(source):
            key = name.strip().lower()
            if not key or key in seen or skip.search(key): continue
            seen.add(key)
            progs.append((bank, prog, name.strip()))
        rng.shuffle(progs)
        for bank, prog, name in progs:
            lo, hi, k = kind_of(name, r"|e\.p|clav|mallet|xylo|celesta|lute|gtr|kalimba|karimba")
            f = "dssi:%s:%d:%d:%s" % (source, bank, prog, name)
            if f in held: continue
            mid = (lo + hi) // 2
            if clear_reason(render(f, [(0.1, 1.5, mid, 100)]), 44100, mid, 0.1) is None:
                out.append((f, lo, hi, k))
            if len(out) == 24: break
    else:
        skip = re.compile(r"Drums|Kick|Hihat|Snare|fx|Engine|Fireball|weapon|Chomp|Bubbl|sequencer|Erazor|orion|"
                          r"Bass-Mania|invaders|Horror|MadMind|STrash|Rave|Crash|Noise|Zap|Laser|Bomb|Siren", re.I)
        files = sorted(f for f in glob.glob(os.path.join(LMMS, "*", "*.xpf"))
                       if "Kicker" not in f and not skip.search(os.path.basename(f)) and "<instrumenttrack " in open(f).read())
        for f in rng.sample(files, min(len(files), 24)):
            out.append((f,) + kind_of(os.path.basename(f)))
    return out

def kind_of(name, more=""):
    """(lowest, highest) playing range and kind of line, guessed from a preset's name; more adds names
    of plucked or struck sounds (the DSSI sources' abbreviations)."""
    n = name.lower()
    if re.search("bass", n): return (28, 52, "bass")
    if re.search("organ|harmonium", n): return (36, 84, "organ")
    if re.search("bell|pluck|piano|harp|guitar|arp|vibra|toy|epiano|rhodes|marimba|string" + more, n):
        return (40, 84, "pluck")
    return (45, 81, "wind")

# amsynth's DSSI plugin is left out: every one of its programs sounds the same in dssi_render
DSSI = {"hexter": "hexter", "whysynth": "whysynth", "xsynth": "xsynth-dssi"}
# the seeds of the notes and phrases kept for checking changes on sounds they were not made on
DSSI_HELD = {"hexter": (13001, 13002), "whysynth": (13005, 13006), "xsynth": ()}
_dssi_host = []

def dssi_host():
    """Builds scripts/dssi_render.c once into a private folder."""
    if not _dssi_host:
        d = tempfile.mkdtemp()
        atexit.register(shutil.rmtree, d, True)
        exe = os.path.join(d, "dssi_render")
        subprocess.run(["gcc", "-O2", "-o", exe, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                        "dssi_render.c"), "-ldl", "-lm"], check=True)
        _dssi_host.append(exe)
    return _dssi_host[0]

def dssi_programs(source):
    out = subprocess.run([dssi_host(), "/usr/lib/dssi/%s.so" % DSSI[source], "list"], capture_output=True,
                         text=True, env=dict(os.environ, HOME=tempfile.gettempdir())).stdout
    return [(int(a), int(b), c) for a, b, c in (l.split(" ", 2) for l in out.splitlines() if l.count(" ") >= 2)]

def dssi_render(instrument, notes):
    _, source, bank, prog, _ = instrument.split(":", 4)
    length = max(o + l for o, l, k, v in notes) + 1.0
    with tempfile.TemporaryDirectory() as d:
        r = subprocess.run([dssi_host(), "/usr/lib/dssi/%s.so" % DSSI[source], bank, prog, "44100", "%.3f" % length],
                           input="".join("%.6f %.6f %d %d\n" % n for n in notes).encode(), capture_output=True,
                           timeout=300, env=dict(os.environ, HOME=d))
        return np.frombuffer(r.stdout, dtype=np.float32).copy()

# FM instruments played by csound (Debian package csound): (name, kind, lowest, highest, instrument body).
# The generic two-operator voice reads p6-p15: carrier and modulator ratios, the modulation index at the
# attack and held (scaled by velocity), the index's decay time, the level envelope's attack, decay,
# held level and release, and a vibrato depth; the others are csound's own FM instrument models.
CSFM_VOICE = """
  icps = cpsmidinn(p4)
  ivel = p5 / 127
  kidx expseg p8 * ivel + 0.001, p10, p9 * ivel + 0.001, 1, p9 * ivel + 0.001
  aenv linsegr 0, p11, 1, p12, p13, p14, 0
  kvib = 1 + p15 * oscili(1, 5.5)
  amod oscili kidx * p7 * icps, p7 * icps * kvib
  acar oscili 0.3 * ivel, p6 * icps * kvib + amod
  out acar * aenv
"""
CSFM = [  # name, kind, lowest, highest, p6-p15 for the two-operator voice or an opcode line
    ("FM EPiano", "pluck", 40, 84, (1, 1, 4, 0.4, 0.8, 0.002, 2.5, 0, 0.15, 0)),
    ("FM Slap Bass", "bass", 28, 52, (1, 2, 6, 0.8, 0.12, 0.003, 1.0, 0.5, 0.08, 0)),
    ("FM Round Bass", "bass", 28, 52, (1, 1, 3, 1, 0.3, 0.004, 0.6, 0.7, 0.1, 0)),
    ("FM Brass", "wind", 45, 81, (1, 1, 1, 3.5, 0.15, 0.06, 0.3, 0.8, 0.15, 0.004)),
    ("FM Clav", "pluck", 40, 84, (1, 3, 3, 1, 0.3, 0.001, 1.2, 0, 0.05, 0)),
    ("FM Mallet", "pluck", 48, 88, (1, 4, 2, 0.05, 0.05, 0.001, 0.6, 0, 0.1, 0)),
    ("FM Strings", "wind", 45, 81, (1, 1, 1.5, 1.5, 0.5, 0.25, 0.5, 0.9, 0.3, 0.006)),
    ("FM Flute", "wind", 55, 88, (1, 1, 0.6, 0.4, 0.2, 0.08, 0.2, 0.9, 0.1, 0.005)),
    ("FM Lead", "wind", 45, 81, (1, 1, 2.5, 2, 0.3, 0.01, 0.2, 0.8, 0.1, 0.003)),
    ("FM Harp", "pluck", 40, 84, (1, 2, 1.5, 0.1, 0.4, 0.002, 1.5, 0, 0.2, 0)),
    ("FM Tine", "pluck", 40, 84, (1, 14, 1.2, 0.02, 0.03, 0.001, 1.8, 0, 0.2, 0)),
    ("FM Reed", "wind", 50, 84, (1, 2, 1.8, 1.2, 0.1, 0.03, 0.3, 0.85, 0.1, 0.004)),
    ("STK Rhodes", "pluck", 40, 84, "a1 fmrhode 0.3 * p5 / 127, cpsmidinn(p4), 0.2, 0.1, 0.005, 6, 1, 1, 1, 1, 1"),
    ("STK Wurlitzer", "pluck", 40, 84, "a1 fmwurlie 0.3 * p5 / 127, cpsmidinn(p4), 0.2, 0.1, 0.005, 6, 1, 1, 1, 1, 1"),
]

def csfm_render(instrument, notes):
    name = instrument.split(":", 1)[1]
    _, _, _, _, body = next(c for c in CSFM if c[0] == name)
    if isinstance(body, str):
        instr = "  " + body + "\n  aenv linsegr 1, p3, 1, 0.1, 0\n  out a1 * aenv\n"
        extra = ""
    else:
        instr, extra = CSFM_VOICE, " " + " ".join("%g" % v for v in body)
    score = "".join("i1 %.6f %.6f %d %d%s\n" % (o, l, k, v, extra) for o, l, k, v in notes)
    length = max(o + l for o, l, k, v in notes) + 1.0
    with tempfile.TemporaryDirectory() as d:
        csd = os.path.join(d, "fm.csd")
        out = os.path.join(d, "fm.f32")
        open(csd, "w").write("<CsoundSynthesizer>\n<CsInstruments>\nsr=44100\nksmps=1\nnchnls=1\n0dbfs=1\n"
                             "gi1 ftgen 1, 0, 65536, 10, 1\ninstr 1\n" + instr + "endin\n</CsInstruments>\n"
                             "<CsScore>\n" + score + "e %.3f\n</CsScore>\n</CsoundSynthesizer>\n" % length)
        subprocess.run(["csound", "-d", "-m0", "--format=float", "-o", out, "-h", csd],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, check=True)
        return np.fromfile(out, dtype=np.float32)

def render(instrument, notes):
    if instrument.startswith("dssi:"): return dssi_render(instrument, notes)
    if instrument.startswith("csfm:"): return csfm_render(instrument, notes)
    return lmms_render(instrument, notes, None)

def to_key(instrument, midi):
    """The LMMS key that sounds the MIDI note: ZynAddSubFX takes the key as its MIDI note; LMMS's own
    instruments sound 440 Hz at the preset's base note."""
    if instrument.endswith(".xiz") or instrument.startswith(("dssi:", "csfm:")): return midi
    m = re.search(r'<instrumenttrack\s[^>]*basenote="(\d+)"', open(instrument).read())
    return midi - 69 + (int(m.group(1)) if m else 57)

def lmms_render(instrument, notes, path, tries=4):
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, "p.mmp")
        open(p, "w").write(project(instrument, [(o, l, to_key(instrument, k), v) for o, l, k, v in notes]))
        raw = os.path.join(d, "r.wav")
        x = np.zeros(0, dtype=np.float32)
        for _ in range(tries * 2):
            if os.path.exists(raw): os.remove(raw)
            subprocess.run(["lmms", "--allowroot", "-r", p, "-o", raw, "-f", "wav", "-s", "44100", "-a"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                           env=dict(os.environ, HOME=d))
            if not (os.path.exists(raw) and os.path.getsize(raw) > 1000): continue
            data = subprocess.run(["sox", "-V1", raw, "-t", "f32", "-c", "1", "-"], capture_output=True).stdout
            x = np.frombuffer(data, dtype=np.float32)
            if len(x) and np.max(np.abs(x)) > 1e-4: break
        return x

def save(x, path, rate, seconds):
    n = int(seconds * 44100)
    x = np.pad(x[:n], (0, max(0, n - len(x))))
    raw = path + ".f32"
    x.astype(np.float32).tofile(raw)
    subprocess.run(["sox", "-V1", "-D", "-t", "f32", "-r", "44100", "-c", "1", raw, "-b", "16", path,
                    "rate", "-v", str(rate), "gain", "-n", "-3"], check=True)
    os.remove(raw)

def sound_start(x):
    peak = np.max(np.abs(x)) if len(x) else 0
    if peak <= 0: return None
    idx = np.nonzero(np.abs(x) > max(peak * 1e-3, 1e-6))[0]
    return idx[0] / 44100.0

def preset_name(f):
    if f.startswith("csfm:"): return f[5:].replace(" ", "_")
    return f.split(":", 4)[4].replace(" ", "_") if f.startswith("dssi:") else os.path.basename(f)

def tag_of(f):
    if f.startswith("csfm:"): return "csfm-" + re.sub(r"[^A-Za-z0-9]", "", f[5:])[:10]
    if f.startswith("dssi:"):
        _, source, bank, prog, name = f.split(":", 4)
        return "%s-%s-%s" % (source[:6], bank, prog) + "-" + re.sub(r"[^A-Za-z0-9]", "", name)[:6]
    return os.path.basename(os.path.dirname(f)).replace(" ", "")[:8] + "-" + os.path.basename(f)[:6].replace(" ", "").replace(".", "")

def main():
    kind, source, out, seed = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    offset = int(sys.argv[5]) if len(sys.argv) > 5 else 0
    os.makedirs(out, exist_ok=True)
    rng = random.Random(seed)
    ps = presets(source, rng)
    jobs = []
    if kind == "notes":
        for f, lo, hi, k in ps:
            if k == "organ": continue
            tag = tag_of(f)
            for note in range(lo + offset, hi + 1, 4):
                for vel in (100, 70):
                    jobs.append((f, tag, note, vel))
        def one(j):
            f, tag, note, vel = j
            name = f"{tag}_{k_of(f)}_{note}_v{vel}.wav"
            x = render(f, [(0.1, 1.5, note, vel)])
            s = sound_start(x)
            if s is None: return None
            save(x, os.path.join(out, name), 44100, 2.2)
            return f"{name} {k_of(f)} 0 {note} {s:.4f} {preset_name(f)}"
        kinds = {f: k for f, lo, hi, k in ps}
        k_of = lambda f: kinds[f]
        with ThreadPoolExecutor(6) as ex:
            lines = [l for l in ex.map(one, jobs) if l]
        open(os.path.join(out, "notes.txt"), "w").write("\n".join(lines) + "\n")
        print(len(lines), "notes")
        keep_clear(out)
        return
    # phrases
    def times(n, step, jitter=0.03, first=0.3):
        t = first + rng.uniform(0, 0.05); res = []
        for _ in range(n):
            res.append(round(t, 3)); t += step + rng.uniform(-jitter, jitter)
        return res
    def walk(lo, hi, n, steps=(-5, -3, -2, -1, 1, 2, 3, 4, 5, 7)):
        note = rng.randint(lo, hi); res = [note]
        while len(res) < n:
            m = note + rng.choice(steps)
            if lo <= m <= hi and m != note:
                note = m; res.append(m)
        return res
    for f, lo, hi, k in ps:
        tag = tag_of(f)
        hi2 = min(hi, lo + 24)
        rate = rng.choice([44100, 44100, 22050])
        if k in ("bass", "voice", "wind", "organ"):
            for v in range(2):
                n, step = 6, rng.uniform(0.35, 0.7) if k != "voice" else rng.uniform(0.6, 0.9)
                ts, ns = times(n, step), walk(lo, hi2, n)
                legato = v == 0
                notes = [(t, (ts[i + 1] - t if i + 1 < n else step) * (1.0 if legato else 0.6), nn,
                          rng.randint(80, 110)) for i, (t, nn) in enumerate(zip(ts, ns))]
                jobs.append((f"{tag}_{k}_{'legato' if legato else 'detached'}", f, notes, rate))
        else:
            root = rng.randint(lo, max(lo, hi - 20))
            ns = [root, root + 7, root + 12, root + 16, root + 19]
            jobs.append((f"{tag}_{k}_arpeggio", f, [(t, 1.2, nn, 100) for t, nn in
                                                     zip(times(5, rng.uniform(0.3, 0.45)), ns)], rate))
            ns, ts = walk(lo, hi2, 6), times(6, rng.uniform(0.3, 0.45))
            jobs.append((f"{tag}_{k}_clean", f, [(t, 0.25, nn, rng.randint(80, 115)) for t, nn in zip(ts, ns)], rate))
            a = rng.randint(lo, max(lo, hi - 19))
            ns = [a, a + 12, a + 5, a + 17, a + 7, a + 19]
            jobs.append((f"{tag}_{k}_octaves", f, [(t, 0.9, nn, 100) for t, nn in
                                                    zip(times(6, rng.uniform(0.35, 0.5)), ns)], rate))
    def one(j):
        name, f, notes, rate = j
        length = max(t + l for t, l, _, _ in notes) + 0.5
        x = render(f, notes)
        starts = []
        for nt in notes:
            s = sound_start(render(f, [nt]))
            if s is None: return None
            starts.append(s)
        save(x, os.path.join(out, name + ".wav"), rate, length)
        return name + ".wav " + " ".join(f"{s:.4f}:{nt[2]}" for s, nt in zip(starts, notes)), \
               name + ".wav " + " ".join(f"{nt[0]:.4f}:{nt[2]}" for nt in notes)
    with ThreadPoolExecutor(6) as ex:
        res = [r for r in ex.map(one, jobs) if r]
    open(os.path.join(out, "notes.txt"), "w").write("\n".join(r[0] for r in res) + "\n")
    open(os.path.join(out, "notes_midi.txt"), "w").write("\n".join(r[1] for r in res) + "\n")
    print(len(res), "phrases", sum(len(r[0].split()) - 1 for r in res), "notes")


def clear_reason(x, rate, note, onset):
    """None when the steady part (0.15-1.4 s after the onset) of the sound x is a clear note: its strongest
    peaks on the note's harmonics, its fundamental or 2nd and 3rd harmonics strong, nothing on the
    half-harmonics; else why not."""
    a, b = int((onset + 0.15) * rate), int((onset + 1.4) * rate)
    seg = np.asarray(x[a:b], dtype=float)
    peak = np.max(np.abs(x)) if len(x) else 0
    # files are normalised to -3 dB, so this is a 16-bit level of 30
    if len(seg) < rate // 2 or peak <= 0 or np.max(np.abs(seg)) < peak * 30 / 23197:
        return "silent"
    mag = np.abs(np.fft.rfft(seg * np.hanning(len(seg)), 4 * len(seg)))
    freqs = np.fft.rfftfreq(4 * len(seg), 1.0 / rate)
    db = 20 * np.log10(mag + 1e-9)
    band = (freqs > 25) & (freqs < min(10000, rate / 2 - 100))
    P = db[band].max()
    f0 = 440 * 2 ** ((note - 69) / 12)
    def at(fr, tol):
        m = (freqs > fr * (1 - tol)) & (freqs < fr * (1 + tol))
        return db[m].max() if m.any() else -999
    fund = at(f0, 0.02)
    h2, h3 = at(2 * f0, 0.02), at(3 * f0, 0.02)
    if not (fund > P - 30 or (h2 > P - 15 and h3 > P - 15)):
        return "no fundamental"
    half = max([at((k + 0.5) * f0, 0.015) for k in range(0, 6) if (k + 0.5) * f0 > 25] + [-999])
    if half > P - 25:
        return "half-harmonic"
    # every strong local peak on a harmonic
    strong = np.nonzero(band & (db > P - 12))[0]
    for i in strong:
        if db[i] < db[max(0, i - 4):i + 5].max(): continue
        k = freqs[i] / f0
        if round(k) < 1 or abs(freqs[i] - round(k) * f0) > 0.03 * f0:
            return "inharmonic"
    return None


def keep_clear(folder):
    src = os.path.join(folder, "notes_all.txt")
    if not os.path.exists(src):
        os.rename(os.path.join(folder, "notes.txt"), src)
    keep, why = [], {}
    for line in open(src):
        f = line.split()
        if not f: continue
        name, note, onset = f[0], int(f[3]), float(f[4])
        w = wave.open(os.path.join(folder, name))
        x = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(float)
        r = clear_reason(x, w.getframerate(), note, onset)
        if r: why[name] = r
        else: keep.append(line.strip())
    open(os.path.join(folder, "notes.txt"), "w").write("\n".join(keep) + "\n")
    print(len(keep), "clear of", len(keep) + len(why), dict(collections.Counter(why.values())))

if __name__ == "__main__":
    main()

#!/usr/bin/python3
# Makes the drum one-shots the beat tracker's tests build their loops from:
# the kick, snare (or clap) and closed hat, three sets from two kits of
# Debian's hydrogen-drumkits (GPL-2+, by Artemiy Pavlov), mono, 44100 Hz,
# peak 1, cut to 0.3 s with a 20 ms fade, as raw signed 16-bit
# little-endian PCM.
# Needs python3-numpy, python3-soundfile and hydrogen-drumkits; run it from
# anywhere, it writes beside itself.
import os
import numpy as np
import soundfile as sf

KITS = '/usr/share/hydrogen/data/drumkits/'
RATE = 44100
LENGTH = int(0.3 * RATE)
FADE = int(0.02 * RATE)
HITS = {
    'electro_kick': 'HardElectro1/HardHse_K_02.flac',
    'electro_snare': 'HardElectro1/Clap_1.flac',
    'electro_hat': 'HardElectro1/CHH_1.flac',
    'vari_kick': 'VariBreaks/VP Kick 1.flac',
    'vari_snare': 'VariBreaks/VP Snare 1.flac',
    'vari_hat': 'VariBreaks/VP Hat 1 Cl.flac',
    'power_kick': 'HardElectro1/PowR_BD_1.flac',
    'power_snare': 'HardElectro1/PowR_SN_1.flac',
    'power_hat': 'HardElectro1/PowR_HH_1.flac',
}

here = os.path.dirname(os.path.abspath(__file__))
for name, path in HITS.items():
    x, rate = sf.read(KITS + path, always_2d=True)
    x = x.mean(axis=1)
    if rate != RATE:
        n = int(round(len(x) * RATE / rate))
        x = np.interp(np.arange(n) * rate / RATE, np.arange(len(x)), x)
    x = x[:LENGTH] / np.max(np.abs(x))
    if len(x) > LENGTH - FADE:
        x[LENGTH - FADE:] *= np.linspace(1.0, 0.0, len(x) - (LENGTH - FADE))
    (np.clip(x, -1, 1) * 32767).round().astype('<i2').tofile(os.path.join(here, name + '.s16'))

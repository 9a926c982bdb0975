#!/usr/bin/env python3
"""Renders the small recordings of real instruments the analysis tests read.

Each is a short mono 16-bit WAV played by FluidSynth from the General MIDI
sound font fluid-soundfont-gm, or where named from TimGM6mb (Debian packages
fluidsynth, fluid-soundfont-gm, timgm6mb-soundfont and sox): melodic phrases
for the chop boundaries and roots, and single notes for the pitch estimate.
The notes are listed in notes.txt beside them, one file a line: the file
name, then "onset:note" for every note, the onset in seconds where the MIDI
note-on falls (FluidSynth sounds it 2 to 3 ms later).

Three phrases are not made here: square_synth_legato.wav and
square_synth_detached.wav were played by LMMS 1.2.2 (its TripleOscillator
preset "Square", 22050 Hz) from the notes listed for them, whose onsets are
where each note's sound starts when it is played alone, and are kept as they
came out. Nor is trash_guitar_octave_over_held.wav: LMMS 1.2.2 played
ZynAddSubFX's "Trash Guitar 2" (bank Guitar, 0034) at 44.1 kHz, an octave
phrase as scripts/render_synth_sets.py lays them out (F#3 F#4 B3 B4 C#4 C#5,
0.9 s each at velocity 100, their sounds starting at 0.3367, 0.8215, 1.2859,
1.7328, 2.2001 and 2.6761 s), and the 1.2 s from 1.0 s on were kept with
"sox IN OUT trim 1.0 1.2": B3 (0.2859 s) under F#4 still ringing, then B4
(0.7328 s) an octave over B3 held. Resampled to 22.05 kHz the phrase reads
otherwise, so it stays at the rate it was played at.

    scripts/render_test_audio.py [output folder]   (default tests/data/rendered)
"""
import os
import struct
import subprocess
import sys
import tempfile

SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
TIMGM = "/usr/share/sounds/sf2/TimGM6mb.sf2"
TICKS_PER_SECOND = 1920  # 960 ticks a beat at 120 beats a minute


def variable_length(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    return bytes(reversed(out))


# The program that stands for the General MIDI percussion channel (10):
# the notes are its drums.
PERCUSSION = -1


def midi_file(program, notes):
    """A one-track MIDI file; notes are (onset s, length s, note, velocity)."""
    channel = 9 if program == PERCUSSION else 0
    program = max(program, 0)
    events = []
    for onset, length, note, velocity in notes:
        events.append((round(onset * TICKS_PER_SECOND), 1, bytes([0x90 | channel, note, velocity])))
        events.append((round((onset + length) * TICKS_PER_SECOND), 0, bytes([0x80 | channel, note, 0])))
    events.sort(key=lambda e: (e[0], e[1]))
    track = bytes([0x00, 0xFF, 0x51, 0x03]) + (500000).to_bytes(3, "big") + bytes([0x00, 0xC0 | channel, program])
    now = 0
    for tick, _, message in events:
        track += variable_length(tick - now) + message
        now = tick
    track += bytes([0x00, 0xFF, 0x2F, 0x00])
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 960) + b"MTrk" + struct.pack(">I", len(track)) + track


def render(program, notes, path, rate, seconds, sound_font=SOUND_FONT):
    with tempfile.TemporaryDirectory() as folder:
        mid = os.path.join(folder, "notes.mid")
        raw = os.path.join(folder, "raw.wav")
        with open(mid, "wb") as f:
            f.write(midi_file(program, notes))
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", str(rate), "-O", "float", "-T", "wav",
                        "-o", "synth.reverb.active=0", "-o", "synth.chorus.active=0", "-F", raw, sound_font, mid],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Mono 16-bit without dither (the same bits on every run), cut to
        # length, peak at -3 dBFS. FluidSynth renders the releases of the
        # last notes, so the file is long enough.
        subprocess.run(["sox", "-V1", "-D", raw, "-c", "1", "-b", "16", path, "trim", "0", str(seconds), "gain", "-n",
                        "-3"], check=True)
        length = subprocess.run(["soxi", "-D", path], check=True, capture_output=True, text=True).stdout
        assert abs(float(length) - seconds) < 1e-3, (path, length)


def phrase(onsets_and_notes, length, gap):
    """Notes at the given (onset, note) pairs, each |length| s long less |gap|."""
    return [(onset, length - gap, note, 100) for onset, note in onsets_and_notes]


def evenly(first, step, notes):
    return [(round(first + i * step, 4), n) for i, n in enumerate(notes)]


# (file, GM program or PERCUSSION, notes, sample rate, seconds[, sound font])
RECORDINGS = [
    # The eight-note vibraphone phrase a new user chops first.
    ("vibraphone_phrase.wav", 11, phrase(evenly(0.2, 0.3, [65, 67, 69, 72, 70, 69, 67, 65]), 0.3, 0.05), 22050, 2.7),
    # Legato: each note ends where the next begins.
    ("trumpet_phrase.wav", 56, phrase(evenly(0.2, 0.32, [62, 64, 66, 67, 69, 67]), 0.32, 0.0), 22050, 2.3),
    ("nylon_guitar_phrase.wav", 24, phrase(evenly(0.2, 0.3, [57, 60, 64, 62, 59, 55]), 0.3, 0.02), 22050, 2.2),
    ("clarinet_phrase.wav", 71, phrase(evenly(0.2, 0.32, [70, 72, 74, 75, 77, 74]), 0.32, 0.04), 22050, 2.3),
    # Xylophone notes of a quarter of a second, each dying into no clear
    # pitch a tenth of a second or so after its strike.
    ("xylophone_phrase.wav", 13, phrase(evenly(0.2, 0.37, [67, 69, 71, 66, 68, 71, 78]), 0.25, 0.0), 22050, 2.9),
    # Plucked strings: the quiet stretch before each pluck lies well before
    # its loudest part.
    ("pizzicato_phrase.wav", 45, phrase(evenly(0.2, 0.4, [59, 61, 59, 58, 53]), 0.4, 0.1), 22050, 2.2),
    # High harp notes, each dying away under -40 dBFS within about 0.1 s;
    # G5 (last, so that it rings into no other) is clear just after its
    # strike, the others hardly anywhere.
    ("harp_high_notes.wav", 46, phrase(evenly(0.05, 0.3, [84, 87, 90, 93, 96, 79]), 0.3, 0.0), 44100, 1.85),
    # Low and slowly swelling notes played legato, recognised by their pitch
    # a hundred milliseconds and more into them: a fingered bass line whose
    # E2-G2 change falls at 1.000 s.
    ("bass_legato_line.wav", 33, phrase(evenly(0.5, 0.5, [40, 43, 45, 47, 45, 43]), 0.5, 0.0), 44100, 3.4),
    # A choir singing legato: its voices beat, so that a note does not
    # repeat itself, and each next note swells in under the one before.
    # (FluidR3's choir sounds C#4-D#4 some 33 ms after their note-on; the
    # phrase keeps out of them, so that the note-on is where each note is
    # heard.)
    ("choir_phrase.wav", 52, phrase(evenly(0.3, 0.6, [64, 67, 65, 72, 69]), 0.6, 0.0), 22050, 3.7),
    # A choir rising legato a semitone at a time (E4 to G4): each next note
    # swells in under the one before, close to it in the spectrum, and is
    # recognised by its pitch some hundreds of milliseconds late.
    ("choir_semitones.wav", 52, [(0.3, 0.6, 64, 100), (0.9, 0.6, 65, 100), (1.5, 0.7, 66, 100), (2.2, 0.7, 67, 100)],
     22050, 2.8),
    # Voices ("oohs") singing legato: the D#4 swells in under the C#4 and
    # is loudest some 150 ms after its note-on, where its level jumps as a
    # pluck's would.
    ("voice_oohs_phrase.wav", 53, phrase(evenly(0.3, 0.6122, [61, 63, 62, 57]), 0.6122, 0.0), 22050, 3.049),
    # A synth voice rising legato a semitone at a time (C5 to D5): each next
    # note's own partials swell in slowly under the note before and stand
    # clear of it only some 10-20 ms after its note-on.
    ("synth_voice_semitones.wav", 54, phrase(evenly(0.3, 0.6, [72, 73, 74]), 0.6, 0.0), 44100, 2.5),
    # Low notes played legato on a picked bass and on a synth bass: the note
    # before is cut off at the next note-on and the level dips some 20 dB
    # while the next note's first periods swell in, its rise showing 30-45
    # ms after its note-on.
    ("picked_bass_legato_low.wav", 34, phrase(evenly(0.3, 0.4, [36, 33, 34, 31, 33, 38]), 0.4, 0.0), 22050, 3.0),
    ("synth_bass_legato_low.wav", 39, phrase(evenly(0.3, 0.3, [38, 36, 29, 33, 38, 40]), 0.3, 0.0), 44100, 2.4),
    # A plain acoustic bass scale, each note read now as itself and now as
    # its octave.
    ("acoustic_bass_line.wav", 32, phrase(evenly(0.3, 0.45, [36, 38, 40, 41, 43, 45, 47, 48]), 0.45, 0.07), 44100,
     4.1),
    # Detached fingered bass notes, each played three times and let go
    # before the next: the note's own period ends with its release, some
    # way before the next pluck, and its last pluck but one lies within
    # reach of the search for the next note's attack.
    ("fingered_bass_repeated.wav", 33, phrase(evenly(0.3, 0.4, [37, 37, 37, 35, 35, 35, 30, 30]), 0.4, 0.07), 44100,
     3.6),
    # Another font's trumpet played legato: its tone wavers before each
    # next note comes in with an attack of its own.
    ("trumpet_legato_tim.wav", 56, phrase(evenly(0.3, 0.4, [67, 65, 69, 72, 70, 65]), 0.4, 0.0), 22050, 3.1,
     TIMGM),
    # A pizzicato arpeggio, each pluck ringing on under the next: the F#3
    # is heard at its own pitch for less than a note must last before the
    # A3 is plucked.
    ("pizzicato_arpeggio.wav", 45, [(onset, 1.2, note, 100) for onset, note in evenly(0.2, 0.35, [38, 45, 50, 54, 57])],
     22050, 2.6),
    # Another font's marimba, struck notes stepping by a semitone or two:
    # each strike rings with a strong partial two octaves over the note.
    ("timgm_marimba_phrase.wav", 12,
     [(onset, 0.25, note, 90) for onset, note in [(0.3464, 50), (0.7344, 49), (1.1031, 48), (1.4792, 51), (1.8484, 52),
                                                  (2.2204, 53), (2.6066, 57)]], 22050, 3.26, TIMGM),
    # Another font's choir rising legato by a semitone or a tone: the level
    # of its held C5 dips and comes back as its voices beat, while its
    # octave stands out of the sound for a moment.
    ("timgm_choir_steps.wav", 52, [(0.3, 0.7, 69, 100), (1.0, 0.7, 70, 100), (1.7, 0.7, 72, 100), (2.4, 0.7, 73, 100)],
     22050, 3.1, TIMGM),
    # Celesta notes stepping by a tone or a semitone, each ringing on under
    # the next: each strike breaks the period of the note before some
    # milliseconds before its level rises.
    ("celesta_steps.wav", 8, phrase(evenly(0.3, 0.41466, [64, 66, 67, 69, 70, 68]), 0.25, 0.0), 44100, 3.088),
    # Celesta notes ringing on under the next, two of them an octave over
    # the note before.
    # Pizzicato arpeggios up a fifth, a fourth and a third, each pluck
    # ringing on under the next: before the octave is plucked, the root and
    # fifth ringing together repeat at their common period, an octave under
    # the root. Played faster, the octave's pluck breaks the period of the
    # notes ringing a few milliseconds before its level rises.
    ("pizzicato_fifths.wav", 45, [(onset, 1.2, note, 100) for onset, note in evenly(0.3, 0.45, [48, 55, 60, 64])],
     44100, 2.25),
    ("timgm_pizzicato_fifths.wav", 45, [(onset, 1.2, note, 100) for onset, note in evenly(0.3, 0.45, [46, 53, 58, 62])],
     44100, 2.25, TIMGM),
    ("timgm_pizzicato_arpeggio.wav", 45,
     [(onset, 1.2, note, 100) for onset, note in evenly(0.3, 0.35, [48, 55, 60, 64])], 44100, 1.95, TIMGM),
    # Plucked harder over the notes ringing on, up a fifth, a fourth and two
    # thirds from D#2: each pluck's strike shakes the notes ringing, which
    # stop repeating some milliseconds before its level rises.
    ("timgm_pizzicato_arpeggio_low.wav", 45,
     [(onset, 1.2, note, 100) for onset, note in [(0.3381, 39), (0.722, 46), (1.1031, 51), (1.4999, 55),
                                                  (1.8414, 58)]], 44100, 2.3, TIMGM),
    # Plucked over the notes ringing on, up a fifth, a fourth and two thirds
    # from F2: the notes ringing stop repeating some 25 ms before the F3 is
    # plucked, a little longer before that pluck's level rises.
    ("pizzicato_arpeggio_f2.wav", 45,
     [(onset, 1.2, note, 100) for onset, note in [(0.3187, 41), (0.7197, 48), (1.1314, 53), (1.5139, 57),
                                                  (1.9093, 60)]], 44100, 2.4),
    ("celesta_octave_leaps.wav", 8, phrase(evenly(0.2, 0.4, [70, 82, 75, 87]), 0.9, 0.0), 22050, 2.0),
    # Music box notes ringing on under the next, two of them an octave over
    # the note before: the ringing notes beat, and at the third strike
    # (a fifth under the note before) they stop repeating on the very frame
    # its level rises.
    ("music_box_octaves.wav", 10, [(onset, 0.9, note, 100) for onset, note in evenly(0.3, 0.45, [71, 83, 76, 88])],
     44100, 2.0),
    # Music box notes ringing on under the next, the third a fifth under
    # the second: ringing together, the two repeat only an octave under the
    # third, at their common period.
    ("music_box_fifth_under.wav", 10, [(onset, 0.9, note, 100) for onset, note in evenly(0.3, 0.45, [71, 83, 76])],
     44100, 1.6),
    # Vibraphone notes ringing on under the next, the second an octave over
    # the first, which stays loud: its level rises by a third, and the two
    # repeat together at the first note's period.
    ("vibraphone_octave_leap.wav", 11, [(onset, 0.9, note, 100) for onset, note in evenly(0.3, 0.4, [67, 79, 72])],
     44100, 1.7),
    # Vibraphone notes let go just before the next is struck, ringing on
    # loud under it: the note before stops repeating tens of milliseconds
    # before the strike, and the level climbs by only a few dB at the strike.
    ("vibraphone_over_ringing.wav", 11, phrase(evenly(0.3, 0.35, [58, 55, 52, 55, 58, 56]), 0.35, 0.05), 22050, 2.5),
    # Vibraphone notes leaping an octave up and a tenth down, each ringing on
    # under the next: the two high notes ringing together beat, and the
    # partials of the note struck under them show in 40 ms windows some
    # 20 ms before its level rises (its region began 18-21 ms before its
    # note-on, in the notes before). At both rates.
    ("vibraphone_leaps_over_beating.wav", 11,
     [(onset, 0.9, note, 100) for onset, note in [(0.3357, 78), (0.7594, 90), (1.1875, 80), (1.6176, 92)]], 44100, 2.3),
    ("vibraphone_leaps_over_beating_22k.wav", 11,
     [(onset, 0.9, note, 100) for onset, note in [(0.3, 78), (0.72, 90), (1.14, 80), (1.56, 92)]], 22050, 2.2),
    # Harp notes stepping a tone or a semitone, each ringing on under the
    # next: the pitch reads a struck note for only a tenth of a second or
    # so before it slides back to the note ringing before it.
    ("harp_steps.wav", 46,
     [(onset, 0.25, note, 100) for onset, note in zip([0.35, 0.63, 0.91, 1.23, 1.51, 1.82, 2.11],
                                                      [75, 76, 78, 76, 79, 76, 73])], 22050, 2.76),
    # Struck notes, each alone: read at the strike, a kalimba or music box
    # note is sharp or an octave off; a glockenspiel's strongest partials lie
    # far above its fundamental and are no harmonics of it; a xylophone's
    # period reading falls between its partials.
    ("kalimba_notes.wav", 108, phrase(evenly(0.05, 0.6, [72, 75, 78]), 0.6, 0.1), 44100, 1.85),
    ("music_box_notes.wav", 10, phrase(evenly(0.05, 0.6, [60, 63, 90]), 0.6, 0.1), 44100, 1.85),
    ("glockenspiel_notes.wav", 9, phrase(evenly(0.05, 0.6, [72, 75, 78]), 0.6, 0.1), 44100, 1.85),
    ("xylophone_notes.wav", 13, phrase(evenly(0.05, 0.6, [65, 77, 80]), 0.6, 0.1), 44100, 1.85),
    # Another sound font's acoustic bass, detached: each note let go before
    # the next is plucked a semitone or a tone higher, where the period
    # comparison reads the new note as the one before for tens of
    # milliseconds after its pluck.
    ("timgm_bass_detached.wav", 32, phrase(evenly(0.3, 0.45, [35, 36, 38, 40]), 0.45, 0.07), 44100, 2.33, TIMGM),
    # Detached bass scales, each note let go some 50 ms before the next is
    # plucked: the note before stops repeating at its release, without
    # falling silent, a strike's time before the pluck (a fretless bass, and
    # another font's acoustic bass).
    ("fretless_bass_detached.wav", 35, phrase(evenly(0.3, 0.45, [28, 30, 32, 33]), 0.45, 0.05), 44100, 2.3),
    ("timgm_bass_scale_detached.wav", 32, phrase(evenly(0.3, 0.45, [38, 40, 42, 43]), 0.45, 0.05), 44100, 2.3,
     TIMGM),
    # Another font's acoustic bass scale played a little unevenly, each
    # note let go 40-70 ms before the next is plucked: the A2 fades without
    # falling silent, repeating only less and less loud, and stops repeating
    # 30 ms before the B2 is plucked.
    ("timgm_bass_scale_let_go.wav", 32,
     [(onset, 0.38, note, 100) for onset, note in [(0.3169, 41), (0.7688, 43), (1.2175, 45), (1.6386, 47),
                                                   (2.0675, 48)]], 44100, 2.75, TIMGM),
    # A synth bass played legato, each note coming in as the one before stops
    # repeating: the cut taken there lies well before the break already, and
    # a zero crossing 5 ms before that put it into the note before.
    ("synth_bass_legato.wav", 38, phrase(evenly(0.3, 0.5, [37, 39, 37, 39, 41, 38]), 0.5, 0.0), 44100, 3.4),
    # The same synth bass leaping down a fourth and back, legato: the F#2's
    # body swells in over its first periods, its rise showing some 7 ms
    # after its note-on, and the nearest zero crossing after the cut lay
    # inside the note.
    ("synth_bass_fourth.wav", 38, [(0.3, 0.5476, 42, 100), (0.8476, 0.5082, 37, 100), (1.3558, 0.5, 42, 100)], 22050,
     2.256),
    # Fingered bass notes plucked detached, D2 C#2 E2: the C#2's and the E2's
    # bodies swell in for longer than the lead before their rise shows, so
    # that the cut lies at their note-on already and the nearest zero
    # crossing after it lay 2-4 ms inside the note.
    ("fingered_bass_steps.wav", 33, [(0.3, 0.38, 38, 100), (0.7351, 0.38, 37, 100), (1.1678, 0.38, 40, 100)], 44100,
     1.69),
    # Another sound font's notes whose periods mislead: the lowest piano
    # notes, A#0 under the lowest period read, beside G1 within it; acoustic
    # bass notes whose attack repeats at partials about half and four fifths
    # of the note, so that the windows split between the note and its octave
    # below; celesta and glockenspiel notes whose partials line up over a
    # period that is none of the note's.
    ("timgm_low_piano.wav", 0, phrase(evenly(0.05, 0.9, [22, 31]), 0.9, 0.1), 44100, 1.85, TIMGM),
    ("timgm_bass_notes.wav", 32, phrase(evenly(0.05, 0.6, [42, 45, 48, 51]), 0.6, 0.1), 44100, 2.45, TIMGM),
    ("timgm_celesta_notes.wav", 8, phrase(evenly(0.05, 0.6, [61, 64, 67]), 0.6, 0.1), 44100, 1.85, TIMGM),
    ("timgm_glockenspiel_notes.wav", 9, phrase(evenly(0.05, 0.6, [73, 76, 79]), 0.6, 0.1), 44100, 1.85, TIMGM),
    # Single notes whose regions start a little before or after the note-on:
    # an acoustic bass G3 whose attack holds a component some 2.6 times
    # below it; a pizzicato A flat 4 (G#4) whose partial beats, split into two peaks
    # either side of the note; a glockenspiel F5 and harp D6 and F6 read
    # from inside their decay (the harp's body rings at half the note).
    ("bass_g3.wav", 32, [(0.1, 1.5, 55, 100)], 44100, 0.9),
    ("pizzicato_ab4.wav", 45, [(0.1, 1.5, 68, 100)], 44100, 0.9),
    ("glockenspiel_f5.wav", 9, [(0.1, 1.5, 77, 100)], 44100, 0.9),
    ("harp_d6.wav", 46, [(0.1, 1.5, 86, 100)], 44100, 0.9),
    ("harp_f6.wav", 46, [(0.1, 1.5, 89, 100)], 44100, 0.9),
    # Single notes whose windows disagree: glockenspiel A5 and C6 (and
    # another sound font's G6) whose first windows after the strike read
    # periods far under every partial, where the partials line up by
    # chance; another sound font's acoustic bass A1 and A#1, whose attack
    # gives unclear periods that wander over several notes before the note
    # repeats clearly.
    ("glockenspiel_a5.wav", 9, [(0.1, 1.5, 81, 100)], 44100, 0.9),
    ("glockenspiel_c6.wav", 9, [(0.1, 1.5, 84, 100)], 44100, 0.9),
    ("timgm_glockenspiel_g6.wav", 9, [(0.1, 1.5, 91, 100)], 44100, 0.9, TIMGM),
    ("timgm_bass_a1.wav", 32, [(0.1, 1.5, 33, 100)], 44100, 0.9, TIMGM),
    ("timgm_bass_bb1.wav", 32, [(0.1, 1.5, 34, 100)], 44100, 0.9, TIMGM),
    # Glockenspiel notes whose windows read now between the partials, now
    # near the fundamental, now far under it, no two of them the same note:
    # D#6, and another sound font's C#6.
    ("glockenspiel_eb6.wav", 9, [(0.1, 1.5, 87, 100)], 44100, 0.9),
    ("timgm_glockenspiel_db6.wav", 9, [(0.1, 1.5, 85, 100)], 44100, 0.9, TIMGM),
    # A clarinet D5 that swells to its release, where it is loudest, and a
    # harp D#6 whose sound dies within a few windows of its strike.
    ("clarinet_d5.wav", 71, [(0.1, 1.5, 74, 100)], 44100, 2.0),
    ("harp_eb6.wav", 46, [(0.1, 1.5, 87, 100)], 44100, 0.9),
    # Tubular bells C#4 and E5: no partial at the note, strong ones near
    # twice, three and four times it (the strike tone a listener hears
    # lies where the bell has no partial).
    ("tubular_bells_db4.wav", 14, [(0.1, 1.5, 61, 100)], 44100, 0.9),
    ("tubular_bells_e5.wav", 14, [(0.1, 1.5, 76, 100)], 44100, 0.9),
    # A bagpipe E4 alike, its second harmonic weak, cut while it sounds.
    ("bagpipe_e4.wav", 109, [(0.1, 1.5, 64, 100)], 44100, 1.3),
    # Another sound font's lowest piano notes, G0 and A0, under the lowest
    # period read: a window that reads a period between their second and
    # third partials (45 and 50 Hz), where nothing repeats.
    ("timgm_piano_g0.wav", 0, [(0.1, 1.5, 19, 100)], 44100, 0.9, TIMGM),
    ("timgm_piano_a0.wav", 0, [(0.1, 1.5, 21, 100)], 44100, 0.9, TIMGM),
    # Another sound font's acoustic bass F2, whose windows read F1 while its
    # pluck holds a component a little above F1; the spectrum holds only
    # F2's harmonics.
    ("timgm_bass_f2.wav", 32, [(0.1, 1.5, 41, 100)], 44100, 0.9, TIMGM),
    # A glockenspiel E5 struck softly: it rings almost only at its second
    # overtone, 5.3 times its fundamental (3.5 kHz, above the highest period
    # read at 22050 Hz, so read an octave under it).
    ("glockenspiel_e5_soft.wav", 9, [(0.1, 1.5, 76, 35)], 22050, 0.9),
    # Another sound font's celesta G#3, whose decay reads 0.6 semitones over
    # its fundamental, where none of its partials lies.
    ("timgm_celesta_ab3.wav", 8, [(0.1, 1.5, 56, 100)], 44100, 0.9, TIMGM),
    # Another sound font's celesta D4 at 32000 Hz, struck twice, then an E4:
    # the windows after the first strike read C#4, where the spectrum holds
    # only the skirt of the strong fundamental beside it.
    ("timgm_celesta_d4_32k.wav", 8, [(0.1, 0.5, 62, 90), (0.8, 0.5, 62, 50), (1.5, 0.6, 64, 90)], 32000, 2.2,
     TIMGM),
    # Another sound font's agogo C5: no partial at the note, its strongest a
    # third of a semitone over its octave, and exact harmonics of the note
    # near 8 and 9 times it.
    ("timgm_agogo_c5.wav", 113, [(0.1, 1.5, 72, 100)], 44100, 0.9, TIMGM),
    # Another sound font's lead of fifths B2: two tones a fourth apart, the
    # lower one the stronger, neither repeating clearly over any window.
    ("timgm_lead_fifths_b2.wav", 86, [(0.1, 1.5, 47, 100)], 44100, 1.8, TIMGM),
    # A tenor sax F4 whose first windows after its attack read F3, where it
    # has only a weak partial.
    ("tenor_sax_f4.wav", 66, [(0.1, 1.5, 65, 100)], 44100, 0.9),
    # A dulcimer C#4 whose fundamental has faded 0.15 s after its strike:
    # its harmonics from the second on remain, the second a fifth of a
    # semitone flat, the third and the seventh within a tenth of a semitone
    # of the note's.
    ("dulcimer_db4.wav", 15, [(0.1, 1.5, 61, 100)], 44100, 0.9),
    # Another sound font's drums, one hit each, for the beat tracker's drum
    # loops: a kick, a hand clap whose bursts rise over 30 ms to the
    # strongest, and a closed hat.
    ("timgm_drum_kick.wav", PERCUSSION, [(0.0, 0.25, 36, 100)], 44100, 0.3, TIMGM),
    ("timgm_drum_clap.wav", PERCUSSION, [(0.0, 0.25, 39, 100)], 44100, 0.3, TIMGM),
    ("timgm_drum_hat.wav", PERCUSSION, [(0.0, 0.25, 42, 100)], 44100, 0.3, TIMGM),
    # A Latin kit's high timbale, wood block and maracas, played as a break's
    # kick, snare and hats: the timbale has nothing below 150 Hz, and its hits
    # on the "and"s of one and three outweigh the wood block between 200 Hz
    # and 3 kHz.
    ("fluid_drum_timbale.wav", PERCUSSION, [(0.0, 0.25, 65, 100)], 44100, 0.3),
    ("fluid_drum_woodblock.wav", PERCUSSION, [(0.0, 0.25, 76, 100)], 44100, 0.3),
    ("fluid_drum_maracas.wav", PERCUSSION, [(0.0, 0.25, 70, 100)], 44100, 0.3),
]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "data",
                                                             "rendered")
    os.makedirs(out, exist_ok=True)
    lines = []
    for name, program, notes, rate, seconds, *sound_font in RECORDINGS:
        render(program, notes, os.path.join(out, name), rate, seconds, *sound_font)
        lines.append(name + " " + " ".join(f"{onset:.4f}:{note}" for onset, _, note, _ in notes))
    with open(os.path.join(out, "notes.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

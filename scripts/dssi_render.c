/* Plays notes on a DSSI synthesizer plugin offline and writes its sound as
 * raw 32-bit float mono (the mean of its audio outputs) to stdout, for
 * render_synth_sets.py. No JACK, no sound card: the plugin is run block by
 * block as fast as it goes.
 *
 *   dssi_render PLUGIN.so list                       lists "bank program name"
 *   dssi_render PLUGIN.so BANK PROGRAM RATE SECONDS < NOTES > OUT.f32
 *
 * NOTES has one note a line: "onset_seconds length_seconds key velocity".
 * Control ports start at their default values, then the program is
 * selected (which sets the ports the program stores).
 *
 * Build: gcc -O2 -o dssi_render scripts/dssi_render.c -ldl
 * (Debian packages dssi-dev, ladspa-sdk and libasound2-dev for the headers).
 */
#include <dssi.h>
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kBlock = 256 };

typedef struct { long frame; int on; int key; int vel; } Event;

static int by_frame(const void *a, const void *b)
{
    const Event *x = a, *y = b;
    if (x->frame != y->frame) return x->frame < y->frame ? -1 : 1;
    return x->on - y->on; /* note-offs first at the same frame */
}

static LADSPA_Data default_value(const LADSPA_PortRangeHint *h, unsigned long rate)
{
    LADSPA_PortRangeHintDescriptor d = h->HintDescriptor;
    float lo = h->LowerBound, hi = h->UpperBound;
    if (LADSPA_IS_HINT_SAMPLE_RATE(d)) { lo *= rate; hi *= rate; }
    int lg = LADSPA_IS_HINT_LOGARITHMIC(d) && lo > 0 && hi > 0;
    switch (d & LADSPA_HINT_DEFAULT_MASK) {
    case LADSPA_HINT_DEFAULT_MINIMUM: return lo;
    case LADSPA_HINT_DEFAULT_MAXIMUM: return hi;
    case LADSPA_HINT_DEFAULT_LOW: return lg ? expf(logf(lo) * 0.75f + logf(hi) * 0.25f) : lo * 0.75f + hi * 0.25f;
    case LADSPA_HINT_DEFAULT_MIDDLE: return lg ? sqrtf(lo * hi) : (lo + hi) * 0.5f;
    case LADSPA_HINT_DEFAULT_HIGH: return lg ? expf(logf(lo) * 0.25f + logf(hi) * 0.75f) : lo * 0.25f + hi * 0.75f;
    case LADSPA_HINT_DEFAULT_0: return 0;
    case LADSPA_HINT_DEFAULT_1: return 1;
    case LADSPA_HINT_DEFAULT_100: return 100;
    case LADSPA_HINT_DEFAULT_440: return 440;
    default: return LADSPA_IS_HINT_BOUNDED_BELOW(d) ? lo : 0;
    }
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: dssi_render PLUGIN.so list | BANK PROGRAM RATE SECONDS < NOTES\n");
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) { fprintf(stderr, "%s\n", dlerror()); return 1; }
    DSSI_Descriptor_Function fn = (DSSI_Descriptor_Function)dlsym(lib, "dssi_descriptor");
    const DSSI_Descriptor *dd = fn ? fn(0) : NULL;
    if (!dd) { fprintf(stderr, "no DSSI descriptor\n"); return 1; }
    const LADSPA_Descriptor *ld = dd->LADSPA_Plugin;
    int listing = strcmp(argv[2], "list") == 0;
    if (!listing && argc < 6) { fprintf(stderr, "missing arguments\n"); return 2; }
    unsigned long rate = listing ? 44100 : strtoul(argv[4], NULL, 10);
    double seconds = listing ? 0 : atof(argv[5]);

    LADSPA_Handle h = ld->instantiate(ld, rate);
    if (!h) { fprintf(stderr, "instantiate failed\n"); return 1; }
    unsigned long nports = ld->PortCount, nout = 0;
    LADSPA_Data *controls = calloc(nports, sizeof(LADSPA_Data));
    float **bufs = calloc(nports, sizeof(float *));
    for (unsigned long p = 0; p < nports; ++p) {
        LADSPA_PortDescriptor pd = ld->PortDescriptors[p];
        if (LADSPA_IS_PORT_AUDIO(pd)) {
            bufs[p] = calloc(kBlock, sizeof(float));
            ld->connect_port(h, p, bufs[p]);
            if (LADSPA_IS_PORT_OUTPUT(pd)) ++nout;
        } else {
            controls[p] = LADSPA_IS_PORT_INPUT(pd) ? default_value(&ld->PortRangeHints[p], rate) : 0;
            ld->connect_port(h, p, &controls[p]);
        }
    }
    if (ld->activate) ld->activate(h);

    if (listing) {
        for (unsigned long i = 0; dd->get_program; ++i) {
            const DSSI_Program_Descriptor *pr = dd->get_program(h, i);
            if (!pr) break;
            printf("%lu %lu %s\n", pr->Bank, pr->Program, pr->Name);
        }
        return 0;
    }
    if (dd->select_program) dd->select_program(h, strtoul(argv[2], NULL, 10), strtoul(argv[3], NULL, 10));

    Event *ev = NULL;
    size_t nev = 0, cap = 0;
    double on, len;
    int key, vel;
    while (scanf("%lf %lf %d %d", &on, &len, &key, &vel) == 4) {
        if (nev + 2 > cap) { cap = cap ? cap * 2 : 64; ev = realloc(ev, cap * sizeof(Event)); }
        ev[nev++] = (Event){lround(on * rate), 1, key, vel};
        ev[nev++] = (Event){lround((on + len) * rate), 0, key, 0};
    }
    qsort(ev, nev, sizeof(Event), by_frame);

    long total = lround(seconds * rate), done = 0;
    size_t next = 0;
    snd_seq_event_t seq[kBlock];
    float out[kBlock];
    while (done < total) {
        long n = total - done < kBlock ? total - done : kBlock;
        unsigned long count = 0;
        while (next < nev && ev[next].frame < done + n && count < kBlock) {
            snd_seq_event_t *s = &seq[count++];
            memset(s, 0, sizeof *s);
            s->type = ev[next].on ? SND_SEQ_EVENT_NOTEON : SND_SEQ_EVENT_NOTEOFF;
            s->time.tick = (unsigned)(ev[next].frame - done);
            s->data.note.channel = 0;
            s->data.note.note = (unsigned char)ev[next].key;
            s->data.note.velocity = (unsigned char)ev[next].vel;
            ++next;
        }
        for (unsigned long p = 0; p < nports; ++p)
            if (LADSPA_IS_PORT_AUDIO(ld->PortDescriptors[p]) && LADSPA_IS_PORT_OUTPUT(ld->PortDescriptors[p]))
                memset(bufs[p], 0, kBlock * sizeof(float));
        if (dd->run_synth) dd->run_synth(h, n, seq, count);
        else ld->run(h, n);
        for (long i = 0; i < n; ++i) out[i] = 0;
        for (unsigned long p = 0; p < nports; ++p)
            if (LADSPA_IS_PORT_AUDIO(ld->PortDescriptors[p]) && LADSPA_IS_PORT_OUTPUT(ld->PortDescriptors[p]))
                for (long i = 0; i < n; ++i) out[i] += bufs[p][i] / (float)nout;
        fwrite(out, sizeof(float), n, stdout);
        done += n;
    }
    if (ld->deactivate) ld->deactivate(h);
    ld->cleanup(h);
    return 0;
}

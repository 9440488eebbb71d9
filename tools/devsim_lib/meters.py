"""What an emulated DU-VU8+ meters: programme material on each of its inputs, through the channel's
gain, reported the way the converter reports it.

Each input is fed a source of its own kind (drums, a voice, a sustained instrument) whose loudest
peak, at the channel's default gain, stays below -10 dBFS: a device left alone never reaches the
red threshold, while a fader pushed up far enough drives the channel past full scale. The material
is a function of the time since the device started and of its seed, so a run can be reproduced.
"""

import math
import random

from .packet import CHANNELS, OFF

UNITS_PER_DB = 256
PAD_BOOST_DB = 20.0
NOISE_FLOOR_DB = -100.0
# The hold keeps the highest peak this long, then falls towards the current peak.
HOLD_SECONDS = 1.5
HOLD_FALL_DB_PER_SECOND = 20.0


class Input:
    """What one input is fed: the kind of material and its loudest peak at the default gain."""

    def __init__(self, kind, gain_db, peak_db):
        self.kind = kind
        self.gain_db = gain_db
        self.peak_db = peak_db

    @property
    def source_peak_db(self):
        """The loudest peak with no gain at all: what the microphone or line delivers."""
        return self.peak_db - self.gain_db


# A small band on the emulated stage, one input per channel.
STAGE = (
    Input("drums", gain_db=30, peak_db=-11),  # kick
    Input("backbeat", gain_db=34, peak_db=-12),  # snare
    Input("voice", gain_db=42, peak_db=-10),  # lead vocal
    Input("voice", gain_db=40, peak_db=-14),  # backing vocal
    Input("voice", gain_db=36, peak_db=-13),  # guitar
    Input("sustained", gain_db=18, peak_db=-12),  # bass
    Input("sustained", gain_db=12, peak_db=-15),  # keys left
    Input("sustained", gain_db=12, peak_db=-15),  # keys right
)
assert len(STAGE) == CHANNELS

DEFAULT_GAINS = [round(i.gain_db * UNITS_PER_DB) for i in STAGE]


def _noise(seed, channel, n):
    """A repeatable number in [0, 1) for step n of a channel."""
    h = (n * 2654435761 + seed * 40503 + channel * 9973) & 0xFFFFFFFF
    h ^= h >> 15
    h = (h * 2246822519) & 0xFFFFFFFF
    h ^= h >> 13
    return (h & 0xFFFF) / 65536.0


class Source:
    """One input's material: level(t) and the highest level between two readings, in dB below
    its loudest peak (never above 0)."""

    BEAT_DECAY_DB = 30.0  # a drum hit fades this far until the next one
    SYLLABLE_DEPTH_DB = 10.0
    CONTOUR_DEPTH_DB = 4.0
    BREATH_DEPTH_DB = 20.0

    def __init__(self, kind, seed, channel):
        rng = random.Random(seed * 1000 + channel)
        self.kind = kind
        self.seed, self.channel = seed, channel
        # Devices of one rig do not all play at the same loudness.
        self.trim_db = -rng.uniform(0.0, 3.0)
        # One band per device: its drums share the tempo and the bar; the snare hits on two and
        # four, between the kick's hits on every beat.
        band = random.Random(seed)
        beat = 60.0 / band.uniform(92.0, 128.0)
        self.hit_period = beat * (2 if kind == "backbeat" else 1)
        self.hit_offset = band.uniform(0.0, 1.0) + (0.5 if kind == "backbeat" else 0.0)
        self.syllable_hz = rng.uniform(3.0, 4.5)
        self.contour_hz = rng.uniform(0.15, 0.3)
        self.phrase_seconds = rng.uniform(4.0, 7.0)
        self.swell_hz = rng.uniform(0.08, 0.2)
        self.phase = rng.uniform(0.0, 2 * math.pi)
        self.phrase_start = rng.uniform(0.0, 1.0)

    def _hit(self, t):
        return math.floor(t / self.hit_period + self.hit_offset)

    def _accent(self, hit):
        """How much softer than the loudest one a hit is played."""
        return 3.0 * _noise(self.seed, self.channel + 8, hit)

    def _drum(self, t):
        k = self._hit(t)
        x = t / self.hit_period + self.hit_offset - k
        return -self._accent(k) - self.BEAT_DECAY_DB * x

    def _voice(self, t):
        syllable = 0.5 - 0.5 * math.cos(2 * math.pi * self.syllable_hz * t + self.phase)
        contour = 0.5 - 0.5 * math.cos(2 * math.pi * self.contour_hz * t + 2 * self.phase)
        # A phrase, then a breath: the last quarter of each phrase falls away smoothly.
        x = (t / self.phrase_seconds + self.phrase_start) % 1.0
        breath = 0.0 if x < 0.75 else min(1.0, (x - 0.75) / 0.04, (1.0 - x) / 0.04)
        return (-self.SYLLABLE_DEPTH_DB * syllable - self.CONTOUR_DEPTH_DB * contour
                - self.BREATH_DEPTH_DB * breath)

    def _sustained(self, t):
        swell = 0.5 + 0.5 * math.sin(2 * math.pi * self.swell_hz * t + self.phase)
        motion = 0.5 + 0.5 * math.sin(2 * math.pi * 1.3 * t + 3 * self.phase)
        return -1.0 - 6.0 * swell - 1.5 * motion

    def level(self, t):
        if self.kind in ("drums", "backbeat"):
            return self._drum(t)
        if self.kind == "voice":
            return self._voice(t)
        return self._sustained(t)

    def peak(self, t_prev, t, step):
        """The highest level in (t_prev, t] as a peak meter reads it, with a little flutter."""
        if self.kind in ("drums", "backbeat"):
            # A hit decays, so the interval's peak is at its start, or at a hit inside it.
            k = self._hit(t)
            if k != self._hit(t_prev):
                top = -self._accent(k)
            else:
                top = self._drum(t_prev)
        else:
            top = self.level(t)
        return self.trim_db + top - 1.5 * _noise(self.seed, self.channel, step)


class Meters:
    """Peak and hold of every channel, from its source, gain and switches; `moving` False leaves
    `mp`, `mh` and the overload flags as they are."""

    def __init__(self, seed=0):
        self.moving = True
        self._sources = [Source(STAGE[ch].kind, seed, ch) for ch in range(CHANNELS)]
        self._start = None
        self._last = None
        self._step = 0
        self._holds = [None] * CHANNELS  # (hold in 1/256 dB, when it last rose) or None

    def _level_db(self, status, ch, t_prev, t):
        """The channel's level in dBFS before the converter limits it, or None for silence."""
        cfg = status["incfg"][ch]
        pdb = status["pdb"][ch]
        if not cfg["power"] or pdb <= -32767:  # -32767 reads as off as well
            return None
        # A linked channel carries the other half of its leader's material (a stereo pair).
        leader = cfg["link_id"] if cfg["link_id"] < CHANNELS else ch
        source = self._sources[leader]
        level = STAGE[leader].source_peak_db + source.peak(t_prev, t, self._step)
        level += pdb / UNITS_PER_DB + (PAD_BOOST_DB if cfg["pad"] else 0.0)
        return level

    def update(self, status, now):
        if not self.moving:
            return
        if self._start is None:
            self._start = self._last = now
        t_prev, t = self._last - self._start, now - self._start
        elapsed = max(0.0, now - self._last)
        self._last = now
        self._step += 1
        overload = status["insta"]["overload"]
        for ch in range(CHANNELS):
            level = self._level_db(status, ch, t_prev, t)
            if level is None:
                status["mp"][ch] = status["mh"][ch] = OFF
                overload[ch] = False
                self._holds[ch] = None
                continue
            overload[ch] = level > 0.0
            peak = round(min(0.0, max(NOISE_FLOOR_DB, level)) * UNITS_PER_DB)
            status["mp"][ch] = peak
            status["mh"][ch] = self._hold(ch, peak, now, elapsed)

    def _hold(self, ch, peak, now, elapsed):
        held = self._holds[ch]
        if held is None or peak >= held[0]:
            self._holds[ch] = (peak, now)
            return peak
        value, since = held
        if now - since > HOLD_SECONDS:
            value = max(peak, round(value - HOLD_FALL_DB_PER_SECOND * elapsed * UNITS_PER_DB))
            self._holds[ch] = (value, since)
        return value

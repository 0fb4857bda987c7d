"""A meeting app's path in training: 16 kHz up to 48 kHz, Opus through Debian's libopus, and back
to 16 kHz. The forward pass runs the real codec; its gradient is passed straight through (the
codec's output counts, the direction to move comes from the uncoded signal), since Opus itself
is not differentiable.

  meeting.py check IN.wav   (compares this path with opusenc/opusdec on one file)"""
import ctypes
import ctypes.util
import os
import subprocess
import sys
import tempfile

import numpy as np
import torch
from scipy.signal import resample_poly

APPLICATION_AUDIO, APPLICATION_VOIP = 2049, 2048
SET_BITRATE, SET_VBR, SET_COMPLEXITY, GET_LOOKAHEAD = 4002, 4006, 4010, 4027
FRAME = 960  # 20 ms at 48 kHz, what meeting apps send

_lib = ctypes.CDLL(ctypes.util.find_library("opus") or "libopus.so.0")
_lib.opus_encoder_create.restype = ctypes.c_void_p
_lib.opus_encoder_create.argtypes = [ctypes.c_int32, ctypes.c_int, ctypes.c_int,
                                     ctypes.POINTER(ctypes.c_int)]
_lib.opus_decoder_create.restype = ctypes.c_void_p
_lib.opus_decoder_create.argtypes = [ctypes.c_int32, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
_lib.opus_encode_float.restype = ctypes.c_int32
_lib.opus_encode_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
                                   ctypes.c_void_p, ctypes.c_int32]
_lib.opus_decode_float.restype = ctypes.c_int
_lib.opus_decode_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32,
                                   ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
_lib.opus_encoder_destroy.argtypes = [ctypes.c_void_p]
_lib.opus_decoder_destroy.argtypes = [ctypes.c_void_p]


def _check(code, what):
    if code < 0:
        raise RuntimeError(f"libopus {what} failed: {code}")
    return code


def opus_48k(audio, bitrate=32000, application=APPLICATION_AUDIO):
    """Codes mono 48 kHz float audio and decodes it again, aligned to the input."""
    err = ctypes.c_int()
    enc = _lib.opus_encoder_create(48000, 1, application, ctypes.byref(err))
    _check(err.value, "encoder")
    dec = _lib.opus_decoder_create(48000, 1, ctypes.byref(err))
    _check(err.value, "decoder")
    try:
        _check(_lib.opus_encoder_ctl(enc, SET_BITRATE, ctypes.c_int32(bitrate)), "bitrate")
        _check(_lib.opus_encoder_ctl(enc, SET_VBR, ctypes.c_int32(1)), "vbr")
        _check(_lib.opus_encoder_ctl(enc, SET_COMPLEXITY, ctypes.c_int32(10)), "complexity")
        delay = ctypes.c_int32()
        _check(_lib.opus_encoder_ctl(enc, GET_LOOKAHEAD, ctypes.byref(delay)), "lookahead")
        frames = -(-(len(audio) + delay.value) // FRAME)
        pcm = np.zeros(frames * FRAME, dtype=np.float32)
        pcm[:len(audio)] = audio
        out = np.zeros(frames * FRAME, dtype=np.float32)
        packet = ctypes.create_string_buffer(1500)
        for i in range(frames):
            chunk = pcm[i * FRAME:(i + 1) * FRAME]
            size = _check(_lib.opus_encode_float(enc, chunk.ctypes.data, FRAME, packet, 1500), "encode")
            got = out[i * FRAME:(i + 1) * FRAME]
            _check(_lib.opus_decode_float(dec, packet, size, got.ctypes.data, FRAME, 0), "decode")
        return out[delay.value:delay.value + len(audio)]
    finally:
        _lib.opus_encoder_destroy(enc)
        _lib.opus_decoder_destroy(dec)


def meeting_path(audio, bitrate=32000, application=APPLICATION_AUDIO):
    """16 kHz float audio -> the same length after 48 kHz Opus coding and back."""
    up = resample_poly(np.asarray(audio, dtype=np.float64), 3, 1).astype(np.float32)
    coded = opus_48k(np.clip(up, -1.0, 1.0), bitrate, application)
    return resample_poly(coded.astype(np.float64), 1, 3)[:len(audio)]


def straight_through(audio, coded):
    """The coded signal forward, the identity backward: (B, T) tensors."""
    return audio + (torch.as_tensor(coded, dtype=audio.dtype) - audio).detach()


def code_batch(audio, rng):
    """Every row of a (B, T) tensor through the meeting path at a bitrate drawn around 32 kbit/s."""
    rows = []
    for x in audio.detach().double().numpy():
        bitrate = int(rng.choice([24000, 32000, 32000, 40000]))
        application = APPLICATION_VOIP if rng.random() < 0.3 else APPLICATION_AUDIO
        rows.append(meeting_path(x, bitrate, application))
    return np.stack(rows)


def _check_against_tools(wav):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import stage_model
    audio, _ = stage_model.read_wav(wav)
    ours = meeting_path(audio)
    with tempfile.TemporaryDirectory() as tmp:
        up, coded, down, back = (os.path.join(tmp, n) for n in ("u.wav", "c.opus", "d.wav", "b.wav"))
        subprocess.run(["sox", "-V1", wav, "-r", "48000", "-b", "16", up], check=True)
        subprocess.run(["opusenc", "--quiet", "--bitrate", "32", up, coded], check=True)
        subprocess.run(["opusdec", "--quiet", "--rate", "48000", coded, down], check=True)
        subprocess.run(["sox", "-V1", down, "-r", "16000", "-b", "16", back], check=True)
        tools, _ = stage_model.read_wav(back)
    n = min(len(ours), len(tools))

    def snr(a, b):
        return 10 * np.log10(np.sum(a ** 2) / np.sum((a - b) ** 2))

    print(f"SNR against the clean input: ours {snr(audio[:n], ours[:n]):.1f} dB, "
          f"opusenc/opusdec {snr(audio[:n], tools[:n]):.1f} dB; between the two {snr(tools[:n], ours[:n]):.1f} dB")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        _check_against_tools(sys.argv[2])
    else:
        print(__doc__)
        sys.exit(2)

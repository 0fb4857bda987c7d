"""The stick's side of the sealed session, as its firmware computes it, with python3-cryptography
and apart from the C++ code it checks: the fixed values, derivations, key ID, sealing and
opening."""

import hashlib
import hmac
import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

SESSION_LABEL = b"VSK"
MAC_PROOF_LABEL = b"VMP"
STICK_PROOF_LABEL = b"VSP"
KEY_ID_LABEL = b"KI"
MAC_DIRECTION = 0x4D
STICK_DIRECTION = 0x53


def mac(key, *parts):
    return hmac.new(key, b"".join(parts), hashlib.sha256).digest()


def derive(key, label, device_nonce, mac_nonce):
    return mac(key, label, device_nonce, mac_nonce)[:16]


def key_id(key):
    return struct.unpack("<I", mac(key, KEY_ID_LABEL)[:4])[0]


def crypt(session_key, direction, counter_bytes, data):
    block = bytes([direction]) + counter_bytes + bytes(11)
    cipher = Cipher(algorithms.AES(session_key), modes.CTR(block)).encryptor()
    return cipher.update(data) + cipher.finalize()


def seal(session_key, direction, counter, payload):
    counter_bytes = struct.pack("<I", counter)
    ciphertext = crypt(session_key, direction, counter_bytes, payload)
    tag = mac(session_key, bytes([direction]), counter_bytes, ciphertext)[:4]
    return counter_bytes + ciphertext + tag


def open_frame(session_key, direction, frame):
    """The payload, or None when the frame is short or its tag is wrong."""
    if len(frame) < 8:
        return None
    counter_bytes, ciphertext, tag = frame[:4], frame[4:-4], frame[-4:]
    expected = mac(session_key, bytes([direction]), counter_bytes, ciphertext)[:4]
    if not hmac.compare_digest(expected, tag):
        return None
    return crypt(session_key, direction, counter_bytes, ciphertext)

#!/usr/bin/python3
"""Golden values of the stick's sealed session, computed apart from the C++ code with
python3-cryptography. Prints the C++ constants that AccessorySessionTest.cpp holds; rerun and
paste when the protocol's fixed values change."""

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

KEY = bytes(range(16))
DEVICE_NONCE = bytes(range(0xA0, 0xB0))
MAC_NONCE = bytes(range(0x50, 0x60))


def mac(key, *parts):
    return hmac.new(key, b"".join(parts), hashlib.sha256).digest()


def derive(label):
    return mac(KEY, label, DEVICE_NONCE, MAC_NONCE)[:16]


def seal(session_key, direction, counter, payload):
    counter_bytes = struct.pack("<I", counter)
    block = bytes([direction]) + counter_bytes + bytes(11)
    encryptor = Cipher(algorithms.AES(session_key), modes.CTR(block)).encryptor()
    ciphertext = encryptor.update(payload) + encryptor.finalize()
    tag = mac(session_key, bytes([direction]), counter_bytes, ciphertext)[:4]
    return counter_bytes + ciphertext + tag


def cpp(name, data):
    body = ", ".join(f"0x{b:02X}" for b in data)
    return f"const Bytes {name}{{{body}}};"


session_key = derive(SESSION_LABEL)
command = bytes([0x01, 0x02, 0x03, 0x04, 0x05])
long_payload = bytes(range(40))  # three AES blocks: the counter block must count up
print(cpp("kMacResponse", MAC_NONCE + derive(MAC_PROOF_LABEL)))
print(cpp("kStickProof", derive(STICK_PROOF_LABEL)))
print(cpp("kMacFrame1", seal(session_key, MAC_DIRECTION, 1, command)))
print(cpp("kMacFrame2Long", seal(session_key, MAC_DIRECTION, 2, long_payload)))
print(cpp("kStickFrame0Empty", seal(session_key, STICK_DIRECTION, 0, b"")))
print(cpp("kStickFrame5", seal(session_key, STICK_DIRECTION, 5, command)))
print(cpp("kStickFrame9Long", seal(session_key, STICK_DIRECTION, 9, long_payload)))
key_id = struct.unpack("<I", mac(KEY, KEY_ID_LABEL)[:4])[0]
print(f"constexpr std::uint32_t kKeyID = 0x{key_id:08X};")

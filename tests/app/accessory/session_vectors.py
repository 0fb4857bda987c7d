#!/usr/bin/python3
"""Golden values of the stick's sealed session, computed apart from the C++ code with
python3-cryptography. Prints the C++ constants that AccessorySessionTest.cpp holds; rerun and
paste when the protocol's fixed values change."""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from stick_session import (KEY_ID_LABEL, MAC_DIRECTION, MAC_PROOF_LABEL,  # noqa: E402
                           SESSION_LABEL, STICK_DIRECTION, STICK_PROOF_LABEL, mac, seal)

KEY = bytes(range(16))
DEVICE_NONCE = bytes(range(0xA0, 0xB0))
MAC_NONCE = bytes(range(0x50, 0x60))


def derive(label):
    return mac(KEY, label, DEVICE_NONCE, MAC_NONCE)[:16]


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

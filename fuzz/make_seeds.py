#!/usr/bin/python3
"""Writes small seed inputs for the fuzz targets into DIR/<target>/, with the standard library
only (zipfile, zlib, struct): valid examples of each format for the fuzzer to mutate."""
import hashlib
import io
import json
import os
import struct
import sys
import zipfile
import zlib


def png(width, height, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    rows = b"".join(b"\0" + pixels[r * width * 4 : (r + 1) * width * 4] for r in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(rows, 0)) + chunk(b"IEND", b""))


def archive(entries, comment=b""):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0)), data)
        z.comment = comment
    return buffer.getvalue()


def safetensors(tensors, metadata):
    header, body = {"__metadata__": metadata}, b""
    for name, (dtype, shape, raw) in tensors.items():
        header[name] = {"dtype": dtype, "shape": shape, "data_offsets": [len(body), len(body) + len(raw)]}
        body += raw
    text = json.dumps(header).encode()
    text += b" " * (-len(text) % 8)
    return struct.pack("<Q", len(text)) + text + body


def sealed_index_seed(index_text, area):
    return b"\x01" + struct.pack("<H", len(index_text)) + index_text + area


def wav(tag, channels, rate, bits, data, extensible=False):
    fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else tag, channels, rate,
                      rate * channels * bits // 8, channels * bits // 8, bits)
    if extensible:
        fmt += struct.pack("<HHIH", 22, bits, 0, tag) + bytes(14)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")
    return b"RIFF" + struct.pack("<I", len(body)) + body


def stick_frame(code, payload):
    body = bytes([code]) + struct.pack("<H", len(payload)) + payload
    crc = 0
    for b in body:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return b"\xa5\x5a" + body + bytes([crc])


def slip(packet):
    return b"\xc0" + packet.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") + b"\xc0"


def firmware_image():
    regions, payload = [], b""
    for name, offset, content in (("bootloader", 0x1000, bytes(range(256)) * 4),
                                  ("partitions", 0x8000, b"\xaa" * 3072),
                                  ("settings", 0x9000, b"\xff" * 4096),
                                  ("app", 0x10000, bytes(range(200)) * 9)):
        z = zlib.compress(content)
        regions.append({"name": name, "offset": offset, "size": len(content), "start": len(payload),
                        "length": len(z), "md5": hashlib.md5(content).hexdigest(),
                        "installOnly": name == "settings"})
        payload += z
    manifest = json.dumps({"version": 7, "chip": "ESP32-PICO-D4", "flash": 4194304,
                           "regions": regions}).encode()
    return struct.pack("<I", len(manifest)) + manifest + payload


def main(root):
    image = png(3, 2, bytes(range(24)))
    seeds = {
        "ZipFuzz": {
            "two": archive([("scene.usda", b"#usda 1.0\n"), ("textures/grain-noise.png", image)]),
            "comment": archive([("a", b"x")], b"a comment"),
            "empty": archive([]),
        },
        "PngFuzz": {
            "small": image,
            "empty": png(4, 0, b""),
        },
        "ContainerFuzz": {
            "pairs": sealed_index_seed(b'{"a": [0, 4], "b": [4, 30]}', bytes(40)),
            "nested": sealed_index_seed(b'{"a": [[1], 2], "b": [1, 2, 3]}', b""),
            "raw": b"\x00" + struct.pack("<I", 28) + bytes(40),
        },
        "SafetensorsFuzz": {
            "three": safetensors({
                "w": ("F32", [2, 2], struct.pack("<4f", 1, -2, 0.5, 3)),
                "h": ("F16", [3], struct.pack("<3e", 1, 0.25, -8)),
                "b": ("BF16", [1, 2], b"\x80\x3f\x00\xc0"),
            }, {"format": "pt"}),
            "scalar": safetensors({"s": ("F32", [], struct.pack("<f", 7))}, {}),
        },
        "WavFuzz": {
            "pcm16-stereo": wav(1, 2, 48000, 16, struct.pack("<4h", 16384, -16384, 32767, -32768)),
            "float-ext": wav(3, 1, 16000, 32, struct.pack("<2f", 0.5, -0.25), extensible=True),
            "pcm24": wav(1, 1, 44100, 24, b"\x00\x00\x80\xff\xff\x7f\x01"),
        },
        # The first byte picks the read block; the rest is the file.
        "WavStreamFuzz": {
            "pcm16-stereo": b"\x01" + wav(1, 2, 48000, 16, struct.pack("<4h", 1, -1, 32767, -32768)),
            "float-ext": b"\x02" + wav(3, 1, 16000, 32, struct.pack("<2f", 0.5, -0.25), extensible=True),
            # A header whose frames are half a megabyte each, its lengths unknown.
            "wide-frames": b"\x02RIFF\xff\xff\xff\xffWAVEfmt "
                           + struct.pack("<IHHIIHH", 16, 3, 65535, 768000, 0, 0, 64)
                           + b"data\xff\xff\xff\xff" + bytes(16),
        },
        "WavResampleFuzz": {
            "pcm16-stereo": wav(1, 2, 48000, 16, struct.pack("<4h", 16384, -16384, 32767, -32768)),
            "float-8k": wav(3, 1, 8000, 32, struct.pack("<4f", 0.5, -0.25, 1e30, -0.0)),
            "slow": wav(1, 1, 1, 16, struct.pack("<2h", 100, -100)),
        },
        "StageFuzz": {
            "router": struct.pack("<ffB", 1.0, 1.0, 159) + b"0:0.45,1000:1.2,2000:1.6\n"
                      + struct.pack("<1200h", *[(i * 2654435761 >> 16) % 20000 - 10000
                                                for i in range(1200)]),
            "extreme": struct.pack("<ffB", 3e38, 1.0, 0) + b"0:100\n"
                       + struct.pack("<800h", *[(i * 7919) % 30000 - 15000 for i in range(800)]),
        },
        "StickWireFuzz": {
            "status-announce": stick_frame(2, bytes([2, 2, 1, 1, 0, 15, 0, 0x20]) + bytes(12) + b"Pixel")
            + b"I (10) vvx: button\r\n" + stick_frame(6, b"BLS1\x01\x06\x01xV4\x12\x0a\x0b\x0c\x0d"),
            "audio": stick_frame(1, b"\x05\x00\x10\x00\x20" + bytes(range(80)))
            + stick_frame(1, b"\x06\x21" + bytes(640)) + stick_frame(1, b"\x07\x11\xfc\xff\xfe"),
            "replies": stick_frame(8, b"\x00xV4\x12") + stick_frame(11, b"\x01") + stick_frame(5, b"secure: pair"),
        },
        "SlipFuzz": {
            "sync-answers": slip(b"\x01\x08\x04\x00\x07\x07\x12\x20\x00\x00\x00\x00") * 3,
            "escapes": slip(bytes([1, 0x13, 0x24, 0, 0, 0, 0, 0]) + b"\xc0\xdb" * 16 + bytes(4)),
            "broken": b"\xc0\x01\xdb\x41\xc0\xc0\xc0boot\n",
        },
        "FirmwareImageFuzz": {
            "valid": firmware_image(),
            "short": b"\x05\x00\x00\x00{}",
        },
        "SettingsFuzz": {
            "every-kind": json.dumps({"setupDone": True, "termsAcceptedVersion": 3,
                                      "protectionStrength": 0.5, "source": "Desk Mic",
                                      "key": {"hex": "00ff10"},
                                      "stats.months": ["2026-11", 3, [True, 1.5e300]]}).encode(),
            "odd-values": b'{"a": null, "b": {"hex": "abc"}, "c": 18446744073709551615, "d": {"y": 1}}',
            "deep": b'{"deep": ' + b"[" * 40 + b"]" * 40 + b"}",
        },
        "WebDocumentFuzz": {
            "feed": b"\0" + json.dumps({"builds": [
                {"version": "2", "displayVersion": "0.2.0", "critical": False},
                {"version": "10", "displayVersion": "1.0.0"}]}).encode(),
            "terms": b"\1" + json.dumps({"product": "Veilvox", "title": "Terms of Use", "version": 3,
                                         "effective": "2026-11-01",
                                         "body": ["First.", "Second."]}).encode(),
        },
        "BoundGainsFuzz": {
            "router": b"0:0.45,1000:1.2,2000:1.6",
            "spaced": " 2000 :\t1.6 ,,0x1p10:nan:2,1e39:3".encode(),
        },
    }
    for target, files in seeds.items():
        os.makedirs(f"{root}/{target}", exist_ok=True)
        for name, data in files.items():
            with open(f"{root}/{target}/{name}", "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/env python3
"""Known answers for the letter key derivations, computed independently with
hashlib and hmac. Run it and compare with letter_vectors.txt beside it."""
import base64
import hashlib
import hmac
import struct

CUT_OVER = 20755
CAP = 36600
LABEL = b"zv-letter-author"


def h(label, *parts):
    return hashlib.sha256(label + b"\x00" + b"".join(parts)).digest()


def le64(v):
    return struct.pack("<q", v)


def ratchet(secret, day):
    if day < CUT_OVER:
        return secret
    v = secret
    for _ in range(min(day - (CUT_OVER - 1), CAP)):
        v = h(b"zv-pipe-ratchet", v)
    return v


def author_tag(body, key, secret, mid, text, day):
    if len(key) != 32:
        return body
    out = body
    if out and out[-1] != 0:
        out += b"\x00"
    n = out.count(0)
    if n > 7:
        return body
    out += b"\x00" * (7 - n)
    root = h(b"zv-conv-root", secret) if day >= CUT_OVER else secret
    mac = hmac.new(key, LABEL + b"\x00" + root + mid + b"\x00" + text, hashlib.sha256).digest()
    out += base64.b64encode(mac[:16]) + b"\x00"
    return body if len(out) > 2048 else out


secret = bytes(range(32))
short = b"short"
author = bytes(0xA0 + i for i in range(32))
print("conv_root", h(b"zv-conv-root", secret).hex())
for d in (20754, 20755, 20756, 57354, 90000):
    print("ratchet", d, ratchet(secret, d).hex())
print("ratchet_short", 20755, ratchet(short, 20755).hex())
dk = ratchet(secret, 20755)
conv = h(b"zv-wake-conv", dk, le64(20755)).hex()
print("wake_conv_tag", conv)
print("rendezvous_wake_tag", h(b"zv-rdv-wake", b"rdv-id", le64(20755)).hex())
print("wake_sub_tag", h(b"zv-wake-sub", conv.encode(), b"\x00", b"alice-addr").hex())
minute = 20755 * 1440 + 7
print("pipe_key", minute, h(b"zv-pipe-key", dk, le64(minute)).hex())
print("pipe_key_before", 20754 * 1440, h(b"zv-pipe-key", secret, le64(20754 * 1440)).hex())
body = b"mid-1\x00hello\x00Ann\x00A\x00"
for d in (20754, 20755):
    t = author_tag(body, author, secret, b"mid-1", b"hello", d)
    print("author_tag", d, t[len(body) + 3:-1].decode())

#!/usr/bin/env python3
"""Prints the known answers of names_test.cpp, computed independently with hashlib/hmac."""
import hashlib, hmac

def h(*parts):
    return hashlib.sha256(b"".join(parts)).hexdigest()

def expand(prk, info, n):
    out, t, i = b"", b"", 1
    while len(out) < n:
        t = hmac.new(prk, t + info + bytes([i]), hashlib.sha256).digest()
        out += t
        i += 1
    return out[:n].hex()

seed = bytes(range(32))
link = seed
for _ in range(128):
    link = hashlib.sha256(b"zv-name-chain\x00" + link).digest()
x = bytes([0x11]) * 32
print("slot(alice)      ", h(b"zv-name-slot\x00", b"alice"))
print("chain link0      ", link.hex())
print("commit(1,2,3)    ", h(b"zv-name-commit\x00", bytes([1]) * 32, bytes([2]) * 32, bytes([3]) * 32))
print("puzzle(a=0,x,y)  ", h(b"zv-name-puzzle\x00", bytes(32), b"x", b"yy"))
print("first(ab,c,z)    ", h(b"zv-name-first\x00", b"ab", b"c", b"z"))
print("tag(empty,1)     ", h(b"zv-name-tag\x00", b"", (1).to_bytes(8, "little"))[:32])
print("own(prk=7*5)     ", expand(bytes([7]) * 5, b"zv-name-own\x00" + x, 32))
print("own(prk=empty)   ", expand(b"", b"zv-name-own\x00" + x, 32))
print("contact(prk=9*80)", expand(bytes([9]) * 80, b"zv-name-contact-key\x00" + x, 64))
print("req_key(Alice,d) ", hashlib.pbkdf2_hmac("sha256", b"Alice" + b"\x01\x02", bytes([5]) * 32, 1 << 20, 32).hex())

a = bytes([0xA5]) * 32
found = {}
i = 0
while len(found) < 2:
    x = i.to_bytes(8, "little")
    d = hashlib.sha256(b"zv-name-puzzle\x00" + a + x + b"!").digest()
    if d[0] == 0 and d[1] == 0:
        kind = "solved" if d[2] < 16 else "near"
        found.setdefault(kind, (i, d.hex()))
    i += 1
for kind, (i, d) in sorted(found.items()):
    print("puzzle a=a5*32 y='!' %-6s x=le64(%d) %s" % (kind, i, d))

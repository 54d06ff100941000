#!/usr/bin/env python3
"""Independent reader of FoxPro compound indexes (.CDX), used to check the files our engine writes.

Prints one line per tag, "TAG <name> <key length> <expression>", then one line per key in index
order, "<name>\t<key in hex>\t<record number>". Walks every tag twice: down the leftmost path and
along the leaf chain, and also through the interior nodes, and fails if the two walks disagree or
if interior keys are not the last key of their child.
"""
import struct
import sys

PAGE = 512


def read_page(data, pos):
    if pos % PAGE or pos + PAGE > len(data):
        raise ValueError("bad page pointer %d" % pos)
    return data[pos:pos + PAGE]


def decode(page, keylen):
    attr, n, left, right = struct.unpack_from("<HHII", page, 0)
    if attr & 2:
        recmask, dupmask, trailmask, recbits, dupbits, trailbits, nbytes = struct.unpack_from("<IBBBBBB", page, 14)
        entries = []
        end = PAGE
        prev = b""
        for i in range(n):
            raw = int.from_bytes(page[24 + i * nbytes:24 + (i + 1) * nbytes], "little")
            rec = raw & recmask
            total = nbytes * 8
            trail = (raw >> (total - trailbits)) & trailmask
            dup = (raw >> (total - trailbits - dupbits)) & dupmask
            size = keylen - dup - trail
            end -= size
            key = prev[:dup] + page[end:end + size] + b" " * trail
            entries.append((key, rec))
            prev = key
        free = struct.unpack_from("<H", page, 12)[0]
        used = n * nbytes + (PAGE - end)
        if free != 488 - used:
            raise ValueError("free space %d, expected %d" % (free, 488 - used))
        return attr, left, right, entries, None
    entries, children = [], []
    for i in range(n):
        off = 12 + i * (keylen + 8)
        key = page[off:off + keylen]
        rec, child = struct.unpack_from(">II", page, off + keylen)
        entries.append((key, rec))
        children.append(child)
    return attr, left, right, entries, children


def walk_tree(data, pos, keylen, depth=0):
    if depth > 32:
        raise ValueError("tree too deep")
    attr, _, _, entries, children = decode(read_page(data, pos), keylen)
    if children is None:
        return entries
    out = []
    for (key, rec), child in zip(entries, children):
        sub = walk_tree(data, child, keylen, depth + 1)
        if not sub or sub[-1] != (key, rec):
            raise ValueError("interior key is not the last key of its child")
        out.extend(sub)
    return out


def walk_leaves(data, root, keylen):
    pos = root
    while True:
        attr, _, _, entries, children = decode(read_page(data, pos), keylen)
        if children is None:
            break
        pos = children[0]
    out, seen = [], set()
    while pos != 0xFFFFFFFF:
        if pos in seen:
            raise ValueError("leaf chain loops")
        seen.add(pos)
        attr, _, right, entries, _ = decode(read_page(data, pos), keylen)
        out.extend(entries)
        pos = right
    return out


def tags(data):
    root, free, counter, keylen, opts, sig = struct.unpack_from("<IIIHBB", data, 0)
    if not opts & 0x20 or not opts & 0x40:
        raise ValueError("not a compact compound index")
    for name, hdr in walk_leaves(data, root, keylen):
        troot, _, _, tkeylen, topts, _ = struct.unpack_from("<IIIHBB", data, hdr)
        keyexp_len = struct.unpack_from("<H", data, hdr + 510)[0]
        expr = data[hdr + 512:hdr + 512 + keyexp_len].split(b"\0")[0].decode("latin-1")
        yield name.rstrip(b" \0").decode("latin-1"), troot, tkeylen, expr


def main():
    data = open(sys.argv[1], "rb").read()
    if len(data) % PAGE:
        raise ValueError("file size not a multiple of 512")
    for name, root, keylen, expr in tags(data):
        print("TAG %s %d %s" % (name, keylen, expr))
        leaves = walk_leaves(data, root, keylen)
        tree = walk_tree(data, root, keylen)
        if leaves != tree:
            raise ValueError("leaf chain and tree disagree in tag " + name)
        if leaves != sorted(leaves):
            raise ValueError("keys out of order in tag " + name)
        for key, rec in leaves:
            print("%s\t%s\t%d" % (name, key.hex(), rec))


if __name__ == "__main__":
    try:
        main()
    except ValueError as e:
        print("ERRO: %s" % e, file=sys.stderr)
        sys.exit(2)

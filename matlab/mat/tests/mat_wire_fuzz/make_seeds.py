#!/usr/bin/python3
"""Seeds of the wire-form fuzz target: small arrays, replies' entries and
batches of entries in the form matlab/mat/isolate/wire.h and protocol.h
describe, written here byte by byte (not by our encoder), each after the byte
that tells the target its form (0 an array, 1 an entry, 2 a batch, 3 a
listing's names). Run from this folder: ./make_seeds.py"""
import os
import struct

NODE, ABSENT = 1, 0
COMPLEX, SPARSE, STORAGE, NAMED = 1, 2, 4, 8
DOUBLE, CHAR, LOGICAL, CELL, STRUCT, OBJECT, FUNCTION, INT16 = 6, 4, 3, 1, 2, 18, 16, 10


def text(s):
    b = s.encode()
    return struct.pack('<I', len(b)) + b


def head(cls, flags, dims, name=None):
    out = struct.pack('<BBBI', NODE, cls, flags, len(dims)) + b''.join(struct.pack('<Q', d) for d in dims)
    return out + (text(name) if name is not None else b'')


def fields(names):
    return struct.pack('<I', len(names)) + b''.join(text(n) for n in names)


seeds = {
    'double': head(DOUBLE, STORAGE, [2, 2]) + struct.pack('<4d', 1, 2, 3, 4),
    'complex': head(DOUBLE, STORAGE | COMPLEX, [1, 2]) + struct.pack('<4d', 1, 2, -1, -2),
    'int16_nd': head(INT16, STORAGE, [2, 1, 2]) + struct.pack('<4h', 1, -2, 3, -4),
    'char': head(CHAR, STORAGE, [1, 3]) + 'abc'.encode('utf-16-le'),
    'logical': head(LOGICAL, STORAGE, [1, 3]) + bytes([1, 0, 1]),
    'shell': head(DOUBLE, 0, [300, 400]),
    'sparse': head(DOUBLE, STORAGE | SPARSE, [3, 2]) + struct.pack('<Q', 2) +
              struct.pack('<3Q', 0, 1, 2) + struct.pack('<2Q', 2, 0) + struct.pack('<2d', 5, 6),
    'cell': head(CELL, STORAGE, [1, 2]) + head(DOUBLE, STORAGE, [1, 1]) + struct.pack('<d', 7) +
            bytes([ABSENT]),
    'struct': head(STRUCT, STORAGE, [2, 1]) + fields(['a', 'bc']) +
              head(CHAR, STORAGE, [1, 1]) + 'x'.encode('utf-16-le') + bytes([ABSENT]) +
              bytes([ABSENT]) + head(DOUBLE, STORAGE, [0, 0]),
    'struct_shell': head(STRUCT, 0, [10, 10]) + fields(['f']),
    'object': head(OBJECT, STORAGE | NAMED, [1, 1], 'myclass') + fields(['v']) +
              head(DOUBLE, STORAGE, [1, 1]) + struct.pack('<d', 1),
    'handle': head(FUNCTION, STORAGE | NAMED, [1, 1], 'function_handle') + fields([]),
}
FAILED, DONE, END = 0, 1, 2


def entry(name, array=None, global_flag=0):
    if name is None:
        return bytes([END])
    if array is None:
        return bytes([FAILED]) + text(name)
    return bytes([DONE]) + text(name) + bytes([global_flag]) + array


def batch(*entries):
    return struct.pack('<I', len(entries)) + b''.join(entries)


def listing(*names):
    return (struct.pack('<QQ', len(names), sum(len(n.encode()) + 1 for n in names)) +
            b''.join(text(n) for n in names))


ARRAY, ENTRY, BATCH, NAMES = 0, 1, 2, 3
forms = {name: bytes([ARRAY]) + data for name, data in seeds.items()}
forms.update({
    'entry_whole': bytes([ENTRY]) + entry('x', seeds['double'], 1),
    'entry_failed': bytes([ENTRY]) + entry('broken'),
    'entry_end': bytes([ENTRY]) + entry(None),
    'batch_headers': bytes([BATCH]) + batch(entry('a', seeds['shell']),
                                            entry('b', seeds['struct_shell'], 1),
                                            entry(''), entry('c'),
                                            entry('d', head(CELL, 0, [2, 3])), entry(None)),
    'batch_one': bytes([BATCH]) + batch(entry('v', head(INT16, 0, [1, 4]))),
    'names': bytes([NAMES]) + listing('alpha', 'b', '', 'x' * 63),
    'names_none': bytes([NAMES]) + listing(),
})
os.makedirs('seeds', exist_ok=True)
for old in os.listdir('seeds'):
    os.remove(os.path.join('seeds', old))
for name, data in forms.items():
    with open(os.path.join('seeds', name + '.bin'), 'wb') as out:
        out.write(data)

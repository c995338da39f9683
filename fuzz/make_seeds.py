#!/usr/bin/env python3
"""Writes the seed corpus of each harness into fuzz/corpus/<harness>/.

The seeds are the commands the unit tests send, laid out the way each harness
reads its input through libFuzzer's FuzzedDataProvider: numbers are taken from
the end of the input (most significant byte first), byte strings from the front.
Run it again after changing how a harness reads its input.
"""
import pathlib
import shutil

HERE = pathlib.Path(__file__).resolve().parent


class Input:
    """Builds one input from the values a harness will consume, in order."""

    def __init__(self):
        self.front = bytearray()
        self.back = []  # bytes in the order the provider consumes them

    def number(self, value, low, high):
        span, shift, width = high - low, 0, 0
        while shift < 64 and (span >> shift) > 0:
            shift += 8
            width += 1
        offset = value - low
        self.back += [(offset >> (8 * (width - 1 - i))) & 0xFF for i in range(width)]
        return self

    def byte(self, value):
        return self.number(value, 0, 255)

    def flag(self, value):
        return self.byte(1 if value else 0)

    def text(self, data):
        self.front += bytes(data)
        return self

    def encode(self):
        return bytes(self.front) + bytes(reversed(self.back))


def write_corpus(harness, seeds):
    folder = HERE / "corpus" / harness
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, seed in seeds.items():
        (folder / name).write_bytes(seed.encode())


def cdb6(opcode, lba, byte4):
    return [opcode, (lba >> 16) & 0x1F, (lba >> 8) & 0xFF, lba & 0xFF, byte4, 0]


def cdb10(opcode, lba, count):
    return [opcode, 0, *lba.to_bytes(4, "big"), 0, *count.to_bytes(2, "big"), 0]


def dsc(cylinders, heads):
    return [0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 1, 0, 1, *cylinders.to_bytes(2, "big"), heads,
            0, 0x80, 0, 0x80, 0, 0]


TOTAL = 66  # sectors of the harnesses' disc: 1 cylinder x 2 heads
TEST_COMMANDS = {
    "test_unit_ready": ([0] * 6, []),
    "request_sense": (cdb6(0x03, 0, 18), []),
    "request_sense_short": ([0x03, 0, 0, 0], []),
    "inquiry": (cdb6(0x12, 0, 36), []),
    "inquiry_5": (cdb6(0x12, 0, 5), []),
    "inquiry_0": (cdb6(0x12, 0, 0), []),
    "mode_sense": (cdb6(0x1A, 0, 12), []),
    "read_capacity": (cdb10(0x25, 0, 0), []),
    "read6": (cdb6(0x08, 2, 1), []),
    "read6_top_bits": ([0x08, 0xE1, 0, 0x10, 1, 0], []),
    "read10_count_0": (cdb10(0x28, 0xFFFFFF00, 0), []),
    "read10_past_end": (cdb10(0x28, TOTAL - 1, 2), []),
    "write6": (cdb6(0x0A, 3, 2), list(range(256)) * 2),
    "write10_off_the_end": (cdb10(0x2A, TOTAL - 2, 4), [0x5A] * 1024),
    "write_and_verify": (cdb10(0x2E, 40, 1), [0xA5] * 256),
    "write10_count_0": (cdb10(0x2A, 0, 0), []),
    "verify": (cdb10(0x2F, TOTAL - 1, 2), []),
    "mode_select": (cdb6(0x15, 0, 22), dsc(3, 4)),
    "mode_select_short": (cdb6(0x15, 0, 5), [1, 2, 3, 4, 5]),
    "format": (cdb6(0x04, 0, 0), []),
    "translate": ([0x0F, 1, 2, 3, 0, 0], []),
    "unknown_2b": (cdb10(0x2B, 0, 0), []),
    "read_f_code": (cdb6(0xC8, 0, 0), []),
    "twelve_bytes": ([0xA0] + [0] * 11, []),
}


def command_seeds():
    seeds = {}
    for name, (cdb, data) in TEST_COMMANDS.items():
        seed = Input()
        seed.number(len(cdb), 0, 16).text(cdb).number(len(data), 0, 1280).text(data)
        seeds[name] = seed
    sequence = Input()
    for name in ["mode_select", "read_capacity", "write6", "format", "read6", "request_sense"]:
        cdb, data = TEST_COMMANDS[name]
        sequence.number(len(cdb), 0, 16).text(cdb).number(len(data), 0, 1280).text(data)
    seeds["sequence"] = sequence
    seeds["empty_cdb"] = Input().number(0, 0, 16).number(0, 0, 1280)
    return seeds


# Register fuzzer steps.
WRITE, READ, WRITE_DATA, READ_DATA, SELECT, IRQ, PUMP, COMMAND = range(8)
DISC_MASK = 1 << 3


def register_command(seed, cdb, data):
    seed.number(SELECT, 0, 7).byte(DISC_MASK)
    for byte in cdb:
        seed.number(WRITE_DATA, 0, 7).byte(byte)
    for byte in data:
        seed.number(WRITE_DATA, 0, 7).byte(byte)
    if not data:
        seed.number(PUMP, 0, 7).number(65536, 1, 65536).number(0, 0, 65536)
    seed.number(READ_DATA, 0, 7).number(READ_DATA, 0, 7)
    return seed


def register_seeds():
    seeds = {}
    for name in ["test_unit_ready", "inquiry", "read6", "read10_past_end", "write6",
                 "write10_off_the_end", "mode_select", "format", "request_sense"]:
        cdb, data = TEST_COMMANDS[name]
        seeds[name] = register_command(Input(), cdb, data)
    irq = Input().number(IRQ, 0, 7).flag(True)
    register_command(irq, *TEST_COMMANDS["read6"])
    seeds["interrupts_on"] = irq.number(READ, 0, 7).byte(1)
    stray = Input()
    for offset in [1, 2, 3, 0x84, 0xFF]:
        stray.number(READ, 0, 7).byte(offset).number(WRITE, 0, 7).byte(offset).byte(0xFF)
    seeds["stray_accesses"] = register_command(stray, *TEST_COMMANDS["read_f_code"])
    # Whole commands chosen by the input: a WRITE(6) then a READ(6) of LBA 5.
    mixed = Input()
    # Kind (weights add up to 903), LBA, count (not 0, then 1 + 0), length, content.
    mixed.number(COMMAND, 0, 7).number(300, 0, 902).number(5, 0, TOTAL + 2)
    mixed.number(1, 0, 15).number(0, 0, 3).number(0, 0, 47).number(12345, 0, (1 << 31) - 1)
    mixed.number(COMMAND, 0, 7).number(10, 0, 902).number(5, 0, TOTAL + 2)
    mixed.number(1, 0, 15).number(0, 0, 3).number(0, 0, 47)
    seeds["mixed"] = mixed
    return seeds


def image_seed(layout, dat_size, dsc_bytes, parameters=(), has_dsc=True):
    seed = Input().number(layout, 0, 4)
    if dat_size <= 1 << 20:
        seed.flag(True).number(dat_size, 0, 1 << 20)
    else:
        seed.flag(False).number(dat_size, 0, (1 << 32) - 1)
    seed.flag(has_dsc).number(len(dsc_bytes), 0, 64).text(dsc_bytes)
    seed.number(7, 0, (1 << 32) - 1)
    seed.number(len(parameters), 0, 64).text(parameters)
    return seed.number(TOTAL - 1, 0, (1 << 32) - 1)


FILES, READ_ONLY_DAT, NO_DAT, DAT_IS_DIRECTORY, DSC_IS_DIRECTORY = range(5)


def image_seeds():
    return {
        "pair": image_seed(FILES, 64 * 256, dsc(1, 2), dsc(3, 4)),
        "no_dsc_10mb": image_seed(FILES, 10_000_000, [], has_dsc=False),
        "no_dsc_255": image_seed(FILES, 255, [], has_dsc=False),
        "no_dsc_256": image_seed(FILES, 256, [], has_dsc=False),
        "dsc_21": image_seed(FILES, 84_480, dsc(5, 5)[:21]),
        "dsc_30": image_seed(FILES, 84_480, dsc(5, 5) + [0xEE] * 8, [1, 2, 3, 4, 5]),
        "read_only": image_seed(READ_ONLY_DAT, 64 * 256, dsc(1, 2)),
        "missing_dat": image_seed(NO_DAT, 0, dsc(1, 2)),
        "dat_is_directory": image_seed(DAT_IS_DIRECTORY, 0, dsc(1, 2)),
        "dsc_is_directory": image_seed(DSC_IS_DIRECTORY, 64 * 256, []),
    }


if __name__ == "__main__":
    write_corpus("commands", command_seeds())
    write_corpus("registers", register_seeds())
    write_corpus("image", image_seeds())

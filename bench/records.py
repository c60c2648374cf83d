"""The records the bench reads and patches, in the C++ headers' field names
(server/src/mod_info.h, mbi.h, kip.h, koptions-def.h; the ELF headers as the
C library's elf.h names them): little-endian, fields in order, padding as
named fields. tests/bench/test_records.py checks every offset and size here
against the C++ records.

    MOD_INFO.offset("size")                 # 48
    MOD_INFO.get(data, at, "start")         # one field
    MOD_INFO.put(data, at, "flags", 1)
    KOPTS.unpack(raw)                       # {field: value}
"""

import struct


class Record:
    def __init__(self, name, fields):
        self.name = name
        self.fields = fields                 # [(field, struct format)]
        self.struct = struct.Struct("<" + "".join(f for _, f in fields))
        self.size = self.struct.size
        self._at = {}
        at = 0
        for field, fmt in fields:
            self._at[field] = (at, struct.Struct("<" + fmt))
            at += struct.calcsize("<" + fmt)

    def offset(self, field):
        return self._at[field][0]

    def field_size(self, field):
        return self._at[field][1].size

    def format(self, field):
        """The field's struct format, byte order included."""
        return self._at[field][1].format

    def get(self, data, at, field):
        offset, s = self._at[field]
        values = s.unpack_from(data, at + offset)
        return values[0] if len(values) == 1 else values

    def put(self, data, at, field, *values):
        offset, s = self._at[field]
        s.pack_into(data, at + offset, *values)

    def unpack(self, data, at=0):
        return {field: self.get(data, at, field) for field, _ in self.fields}


# ---- the boot image (mod_info.h) ----------------------------------------------

IMAGE_INFO_MAGIC = b"<< Orvo Ignistart Image Info >>\0"
MOD_HEADER_MAGIC = b"<< Orvo-ignistart-modinfo-hdr >>"
MOD_INFO_MAGIC = b"<< Orvo-ignistart-modinfo-mod >>"
IMAGE_LOAD_ADDR = 0x01000000
IMAGE_HEADER_END_WORD = 0x2c          # the image header's end-of-image word

IMAGE_INFO = Record("Image_info", [
    ("magic", "32s"), ("crc32", "I"), ("version", "I"), ("flags", "Q"),
    ("start_of_binary", "Q"), ("end_of_binary", "Q"), ("module_data_start", "Q"),
    ("bin_addr_end_bin", "Q"), ("module_header", "Q"), ("attrs", "Q")])

MOD_HEADER = Record("Mod_header", [
    ("magic", "32s"), ("num_mods", "I"), ("flags", "I"), ("mbi_cmdline", "Q"), ("mods", "Q")])

MOD_INFO = Record("Mod_info", [
    ("magic", "32s"), ("flags", "Q"), ("start", "Q"), ("size", "I"),
    ("size_uncompressed", "I"), ("name", "Q"), ("cmdline", "Q"), ("md5sum_compr", "Q"),
    ("md5sum_uncompr", "Q"), ("attrs", "Q")])
# The record fields that hold offsets from the record itself.
MOD_INFO_RELATIVE = ("name", "cmdline", "md5sum_compr", "md5sum_uncompr")

MOD_ROLES = {"none": 0, "kernel": 1, "ombra0": 2, "roottask": 3}

# ---- the module information handed to the system (mbi.h) ------------------------

MBI_INFO = Record("q7util_q7mod_info", [
    ("flags", "Q"), ("cmdline", "Q"), ("mods_addr", "Q"), ("mods_count", "I"), ("_pad", "I"),
    ("vbe_ctrl_info", "Q"), ("vbe_mode_info", "Q")])

MBI_MOD = Record("q7util_q7mod_mod", [
    ("flags", "Q"), ("mod_start", "Q"), ("mod_end", "Q"), ("cmdline", "Q")])

# ---- the kernel info page (kip.h) ---------------------------------------------

KIP_MAGIC = 0x4BE63751
CPUINFO = ("MIDR", "CTR", "TCMTR", "TLBTR", "MPIDR", "REVIDR", "ID_PFR", "ID_DFR0",
           "ID_AFR0", "ID_MMFR", "ID_ISAR")

KIP = Record("q7_kernel_info_t", [
    ("magic", "I"), ("version", "I"), ("offset_version_strings", "B"), ("fill0", "3s"),
    ("kip_sys_calls", "B"), ("fill1", "3s"), ("scheduler_granularity", "I"),
    ("_res00", "3I"), ("ombra0_esp", "I"), ("ombra0_eip", "I"), ("_res01", "2I"),
    ("ombra1_esp", "I"), ("ombra1_eip", "I"), ("_res02", "2I"),
    ("root_esp", "I"), ("root_eip", "I"), ("_res03", "2I"), ("_res50", "I"),
    ("mem_info", "I"), ("_res58", "2I"), ("_res04", "16I"), ("_clock_val", "Q"),
    ("_res05", "2I"), ("frequency_cpu", "I"), ("frequency_bus", "I"), ("_res06", "10I"),
    ("user_ptr", "I"), ("vhw_offset", "I"), ("_res07", "2I"),
    ("platform_info.name", "16s"), ("platform_info.is_mp", "I"),
    # MIDR, CTR, TCMTR, TLBTR, MPIDR, REVIDR, ID_PFR[2], ID_DFR0, ID_AFR0,
    # ID_MMFR[4], ID_ISAR[6]
    ("platform_info.arch.cpuinfo", "20I"), ("_tail", "4s")])

# ---- the kernel options record (koptions-def.h) ---------------------------------

KOPTS_MAGIC = 0x51374B43
KOPTS_VERSION = 3

KOPTS = Record("Options", [
    ("magic", "I"), ("version", "I"), ("flags", "I"), ("kmemsize", "I"),
    ("uart.variant", "B"), ("uart._unused", "7s"), ("uart.base_baud", "I"), ("uart.baud", "I"),
    ("uart.irqno", "H"), ("uart.reg_shift", "B"), ("uart.access_type", "B"),
    ("uart.base_address", "Q"), ("core_spin_addr", "Q"), ("kmon_cmd", "128s"),
    ("tbuf_entries", "I"), ("out_buf", "I")])

# ---- 32-bit ELF files (elf.h) ------------------------------------------------

ELFCLASS64 = 2                        # e_ident[EI_CLASS] of a 64-bit file
EM_X86_64 = 62
PT_LOAD, PT_DYNAMIC = 1, 2
PT_KIP, PT_KOPTS = 16, 17             # the kernel's program headers of its KIP and options

ELF32_EHDR = Record("Elf32_Ehdr", [
    ("e_ident", "16s"), ("e_type", "H"), ("e_machine", "H"), ("e_version", "I"),
    ("e_entry", "I"), ("e_phoff", "I"), ("e_shoff", "I"), ("e_flags", "I"), ("e_ehsize", "H"),
    ("e_phentsize", "H"), ("e_phnum", "H"), ("e_shentsize", "H"), ("e_shnum", "H"),
    ("e_shstrndx", "H")])
EI_CLASS = 4                          # the class byte of e_ident

ELF32_PHDR = Record("Elf32_Phdr", [
    ("p_type", "I"), ("p_offset", "I"), ("p_vaddr", "I"), ("p_paddr", "I"),
    ("p_filesz", "I"), ("p_memsz", "I"), ("p_flags", "I"), ("p_align", "I")])

ALL = (IMAGE_INFO, MOD_HEADER, MOD_INFO, MBI_INFO, MBI_MOD, KIP, KOPTS, ELF32_EHDR, ELF32_PHDR)

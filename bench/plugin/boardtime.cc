/*
 * boardtime: a QEMU TCG plugin that counts, per phase of a boot, what a
 * board pays for and the emulator does not: the guest's instructions and
 * its data-access instructions, split into RAM accesses made with the data
 * cache off, RAM accesses made with it on, and device accesses. bench/perf.py
 * turns the counts into modelled board time.
 *
 *   -plugin boardtime.so,out=FILE[,phases=FILE][,mark=ADDR][,rx=ADDR][,entry=hyp|svc]
 *
 *   out=FILE     the counts, as JSON, written when QEMU exits
 *   phases=FILE  lines "NAME START END" (hex, END exclusive): the PCs of a
 *                phase; the first line that holds a PC wins, the others
 *                count as "other"
 *   mark=ADDR    the counts are also taken when CPU 0 first runs ADDR
 *                (a kernel's entry): snapshot "mark"
 *   rx=ADDR      ... and at the loads of CPU 0 from the device register at
 *                physical ADDR (a UART's data register): the first one
 *                (snapshot "rx_first") and the last (snapshot "rx"), of
 *                CPU 0 alone
 *   wait=ADDR:MASK:VALUE  a device status register at physical ADDR, read by
 *                a polling loop: what CPU 0 runs in the phase of a load of
 *                it whose value & MASK is VALUE (a UART's receive FIFO
 *                empty) until its next load, when that comes within
 *                Poll_max instructions, is a wait for the line: phase
 *                "wait"; work of other phases between two polls (a digest
 *                piece in the FIFO's slack) stays theirs
 *   entry=MODE   the 64-bit boards only: the AArch32 mode the image was
 *                entered in (default svc)
 *
 * A data access is cached when the translation regime that makes it has
 * the MMU and the data cache on (M and C of HSCTLR in HYP mode, of SCTLR
 * otherwise, Secure or Non-secure), or HCR.DC at Non-secure PL1. Device
 * accesses never are. An instruction that makes several accesses (ldm,
 * vldm) counts once, as the board's bus sees one burst per instruction
 * closer than per word.
 *
 * The registers: on an AArch32 CPU (raspi0/1ap/2b) QEMU shows cpsr, SCR,
 * HCR, SCTLR, SCTLR_S and HSCTLR (as SCTLR_EL2): the regime of a block is
 * read at its first run (QEMU translates a block for one mode), the control
 * registers after every write to CP15 c1. On the AArch64 CPUs (raspi3b/4b)
 * QEMU shows the AArch64 view only: the system registers are current, but
 * cpsr is not while the CPU runs AArch32 code. There the mode is followed
 * through the instructions that change it: the entry mode, HVC into HYP,
 * ERET in HYP back to the mode before the HVC, or out of HYP for good when
 * no HVC is pending (the loader's switch to supervisor mode).
 *
 * The vCPU: in icount mode QEMU runs the vCPUs in turn on one thread, and
 * there it builds the index of the vCPU that translated a block into the
 * block's callbacks, while the vCPUs share their blocks: a block that CPU 0
 * translated reports CPU 0 when CPU 1 runs it. At the start of each block
 * the plugin reads VMPIDR (its reset value is the CPU's MPIDR, which QEMU
 * does not show; the loader and the bench's kernels do not write it) and
 * takes its affinity level 0 as the vCPU for the block's callbacks.
 *
 * Instructions are counted one by one as they start, not per block: in
 * icount mode QEMU cuts a block short at a device access and runs that
 * access in a block of its own, so that a count per block would take the
 * instructions behind the access twice.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qemu_plugin_api.h"

extern "C" {
__attribute__((visibility("default"))) int qemu_plugin_version = 4;
__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t,
                                                               const qemu_info_t *, int, char **);
}

namespace {

enum Access
{
  Ram_off,
  Ram_on,
  Io,
  Accesses
};
const char *const Access_names[Accesses] = { "ram_off", "ram_on", "io" };

constexpr unsigned Max_vcpus = 8;
constexpr unsigned Max_phases = 64;
/// Instructions from one read of a polled status register to the next at
/// most, for a wait: a polling loop's turn (with its clock check) is tens.
constexpr uint64_t Poll_max = 256;

enum Regime
{
  Regime_unknown = -1,
  Pl1_secure,
  Pl1_nonsecure,
  Hyp,
};

constexpr uint32_t Mode_mask = 0x1f;
constexpr uint32_t Mode_monitor = 0x16;
constexpr uint32_t Mode_hyp = 0x1a;
constexpr uint32_t Scr_ns = 1u << 0;
constexpr uint32_t Sctlr_m = 1u << 0;
constexpr uint32_t Sctlr_c = 1u << 2;
constexpr uint32_t Hcr_dc = 1u << 12;

struct Range
{
  uint64_t start, end;
  unsigned phase;
};

struct Options
{
  std::string out = "boardtime.json";
  uint64_t mark = 0;
  uint64_t rx = 0;
  uint64_t wait_addr = 0;
  uint32_t wait_mask = 0, wait_value = 0;
  unsigned wait_phase = 0;
  bool entry_hyp = false;
};

/// What the translation found out about one instruction.
struct Insn
{
  unsigned phase;
};

/// One translated block: its first PC and the regime it runs in.
struct Block
{
  uint64_t pc;
  int regime = Regime_unknown;
};

/// Per phase: the access instructions of each kind.
using Access_counts = std::array<uint64_t, Accesses>;

struct Vcpu
{
  uint64_t executed = 0; ///< every instruction
  std::array<uint64_t, Max_phases> insns{};
  std::array<Access_counts, Max_phases> accesses{};
  uint64_t last_access_insn = ~0ull; ///< the instruction count at the last access
  int regime = Regime_unknown;
  bool registers_stale = true;
  bool dcache_on = false;
  // wait=: the counts since the last read of the status register, settled
  // at the next one as a wait or as the phases' own.
  bool polled_empty = false;
  unsigned polled_phase = 0;
  uint64_t polled_at = 0;
  std::array<uint64_t, Max_phases> pending_insns{};
  std::array<Access_counts, Max_phases> pending_accesses{};
  bool in_hyp = false;            ///< 64-bit boards: the mode followed
  std::vector<bool> hvc_from_hyp; ///< 64-bit boards: the pending HVCs
};

struct Snapshot
{
  bool taken = false;
  unsigned cpus = 0;
  std::array<uint64_t, Max_phases> insns[Max_vcpus];
  std::array<Access_counts, Max_phases> accesses[Max_vcpus];
};

/* QEMU calls the plugin's exit callback after the C++ run time has run the
   destructors of the shared object's static objects: what it reads lives
   on the heap, never freed. */
Options &options = *new Options;
std::vector<std::string> &phase_names = *new std::vector<std::string>{ "other" };
std::vector<Range> &ranges = *new std::vector<Range>;
Vcpu *const vcpus = new Vcpu[Max_vcpus];
unsigned vcpus_seen;

Snapshot mark_snapshot, rx_first_snapshot, rx_snapshot;

bool aarch64_cpu, has_security;
qemu_plugin_register *reg_cpsr, *reg_scr, *reg_hcr, *reg_sctlr_ns, *reg_sctlr_s, *reg_hsctlr;
qemu_plugin_register *reg_vmpidr;
GByteArray *reg_buffer;
/// The vCPU whose block runs on this thread (see the top).
thread_local unsigned running_vcpu;

// ---- the phases -------------------------------------------------------------

unsigned phase_index(const std::string &name)
{
  auto it = std::find(phase_names.begin(), phase_names.end(), name);
  if (it != phase_names.end())
    return static_cast<unsigned>(it - phase_names.begin());
  phase_names.push_back(name);
  return static_cast<unsigned>(phase_names.size() - 1);
}

bool read_phases(const char *path)
{
  std::ifstream in(path);
  if (!in)
    {
      std::fprintf(stderr, "boardtime: cannot read %s\n", path);
      return false;
    }
  std::string line;
  for (unsigned number = 1; std::getline(in, line); ++number)
    {
      std::istringstream fields(line);
      std::string name, start, end;
      if (!(fields >> name) || name[0] == '#')
        continue;
      char *start_end = nullptr, *end_end = nullptr;
      if (fields >> start >> end)
        {
          Range r{ std::strtoull(start.c_str(), &start_end, 16),
                   std::strtoull(end.c_str(), &end_end, 16), 0 };
          if (*start_end == 0 && *end_end == 0 && r.start < r.end)
            {
              r.phase = phase_index(name);
              if (phase_names.size() > Max_phases)
                {
                  std::fprintf(stderr, "boardtime: %s: more than %u phases\n", path,
                               Max_phases - 1);
                  return false;
                }
              ranges.push_back(r);
              continue;
            }
        }
      std::fprintf(stderr, "boardtime: %s:%u: not \"NAME START END\" in hex: %s\n", path, number,
                   line.c_str());
      return false;
    }
  return true;
}

unsigned phase_of(uint64_t pc)
{
  for (const Range &r : ranges)
    if (pc >= r.start && pc < r.end)
      return r.phase;
  return 0;
}

// ---- the registers and the cache state ------------------------------------

uint32_t read32(qemu_plugin_register *reg)
{
  if (!reg)
    return 0;
  g_byte_array_set_size(reg_buffer, 0);
  int n = qemu_plugin_read_register(reg, reg_buffer);
  uint32_t v = 0;
  for (int i = 0; i < n && i < 4; ++i)
    v |= uint32_t{ reg_buffer->data[i] } << (8 * i);
  return v;
}

int read_regime()
{
  uint32_t mode = read32(reg_cpsr) & Mode_mask;
  if (mode == Mode_hyp)
    return Hyp;
  if (!has_security)
    return Pl1_nonsecure;
  if (mode == Mode_monitor)
    return Pl1_secure;
  return (read32(reg_scr) & Scr_ns) ? Pl1_nonsecure : Pl1_secure;
}

bool mmu_and_dcache(uint32_t sctlr)
{
  return (sctlr & Sctlr_m) && (sctlr & Sctlr_c);
}

void refresh_cache_state(Vcpu &v)
{
  v.registers_stale = false;
  int regime = aarch64_cpu ? (v.in_hyp ? Hyp : Pl1_nonsecure) : v.regime;
  switch (regime)
    {
    case Hyp: v.dcache_on = mmu_and_dcache(read32(reg_hsctlr)); break;
    case Pl1_secure: v.dcache_on = mmu_and_dcache(read32(reg_sctlr_s)); break;
    case Pl1_nonsecure:
      v.dcache_on = mmu_and_dcache(read32(reg_sctlr_ns)) || (read32(reg_hcr) & Hcr_dc);
      break;
    default: v.dcache_on = false;
    }
}

// ---- the snapshots ----------------------------------------------------------

/// The counts of the first `cpus` vCPUs (all by default); the phases in use only.
void take(Snapshot &s, unsigned cpus = Max_vcpus)
{
  s.taken = true;
  s.cpus = std::min(cpus, vcpus_seen);
  size_t n = phase_names.size();
  for (unsigned cpu = 0; cpu < s.cpus; ++cpu)
    {
      const Vcpu &v = vcpus[cpu];
      for (size_t p = 0; p < n; ++p)
        {
          s.insns[cpu][p] = v.insns[p] + v.pending_insns[p];
          for (unsigned k = 0; k < Accesses; ++k)
            s.accesses[cpu][p][k] = v.accesses[p][k] + v.pending_accesses[p][k];
        }
    }
}

void write_counts(FILE *f, const Snapshot &s)
{
  std::fprintf(f, "{");
  for (unsigned cpu = 0; cpu < s.cpus; ++cpu)
    {
      std::fprintf(f, "%s\n   \"cpu%u\": {", cpu ? "," : "", cpu);
      bool first = true;
      for (unsigned p = 0; p < phase_names.size(); ++p)
        {
          const Access_counts &a = s.accesses[cpu][p];
          if (!s.insns[cpu][p] && !a[Ram_off] && !a[Ram_on] && !a[Io])
            continue;
          std::fprintf(f, "%s\n    \"%s\": {\"insns\": %llu", first ? "" : ",",
                       phase_names[p].c_str(), static_cast<unsigned long long>(s.insns[cpu][p]));
          for (unsigned k = 0; k < Accesses; ++k)
            std::fprintf(f, ", \"%s\": %llu", Access_names[k],
                         static_cast<unsigned long long>(a[k]));
          std::fprintf(f, "}");
          first = false;
        }
      std::fprintf(f, "}");
    }
  std::fprintf(f, "}");
}

void write_report(qemu_plugin_id_t, void *)
{
  Snapshot end;
  take(end);
  FILE *f = std::fopen(options.out.c_str(), "w");
  if (!f)
    {
      std::fprintf(stderr, "boardtime: cannot write %s\n", options.out.c_str());
      return;
    }
  std::fprintf(f, "{\"version\": 1, \"aarch64_cpu\": %s, \"vcpu_from_vmpidr\": %s, \"phases\": [",
               aarch64_cpu ? "true" : "false", reg_vmpidr ? "true" : "false");
  for (unsigned p = 0; p < phase_names.size(); ++p)
    std::fprintf(f, "%s\"%s\"", p ? ", " : "", phase_names[p].c_str());
  std::fprintf(f, "],\n \"snapshots\": {\n  \"exit\": ");
  write_counts(f, end);
  for (auto [name, s] :
       { std::pair{ "mark", &mark_snapshot }, std::pair{ "rx_first", &rx_first_snapshot },
         std::pair{ "rx", &rx_snapshot } })
    if (s->taken)
      {
        std::fprintf(f, ",\n  \"%s\": ", name);
        write_counts(f, *s);
      }
  std::fprintf(f, "}}\n");
  std::fclose(f);
}

// ---- execution --------------------------------------------------------------

bool polling(unsigned vcpu)
{
  return vcpu == 0 && options.wait_addr;
}

/// At a read of the polled status register: what ran since the last read
/// in that read's phase is a wait when it found the receiver empty and a
/// turn of a loop lies between them.
void settle(Vcpu &v, bool empty, unsigned phase)
{
  bool wait = v.polled_empty && v.executed - v.polled_at <= Poll_max;
  for (unsigned p = 0; p < phase_names.size(); ++p)
    {
      unsigned to = wait && p == v.polled_phase ? options.wait_phase : p;
      v.insns[to] += v.pending_insns[p];
      for (unsigned k = 0; k < Accesses; ++k)
        v.accesses[to][k] += v.pending_accesses[p][k];
      v.pending_insns[p] = 0;
      v.pending_accesses[p] = {};
    }
  v.polled_empty = empty;
  v.polled_phase = phase;
  v.polled_at = v.executed;
}

void on_insn(unsigned, void *data)
{
  unsigned vcpu = running_vcpu;
  if (vcpu >= Max_vcpus)
    return;
  Vcpu &v = vcpus[vcpu];
  ++v.executed;
  unsigned phase = static_cast<const Insn *>(data)->phase;
  ++(polling(vcpu) ? v.pending_insns : v.insns)[phase];
}

void on_block(unsigned vcpu, void *data)
{
  if (reg_vmpidr)
    vcpu = read32(reg_vmpidr) & 0xff;
  running_vcpu = vcpu;
  if (vcpu >= Max_vcpus)
    return;
  Block *b = static_cast<Block *>(data);
  Vcpu &v = vcpus[vcpu];
  if (!aarch64_cpu)
    {
      if (b->regime == Regime_unknown)
        b->regime = read_regime();
      if (b->regime != v.regime)
        {
          v.regime = b->regime;
          v.registers_stale = true;
        }
    }
  if (v.registers_stale)
    refresh_cache_state(v);
  if (vcpu == 0 && options.mark && b->pc == options.mark && !mark_snapshot.taken)
    take(mark_snapshot);
}

/// After a write to CP15 c1: the control registers are read again before
/// the next instruction's accesses.
void on_control_write(unsigned, void *)
{
  unsigned vcpu = running_vcpu;
  if (vcpu < Max_vcpus)
    vcpus[vcpu].registers_stale = true;
}

void on_after_control_write(unsigned, void *)
{
  unsigned vcpu = running_vcpu;
  if (vcpu < Max_vcpus && vcpus[vcpu].registers_stale)
    refresh_cache_state(vcpus[vcpu]);
}

void on_hvc(unsigned, void *)
{
  unsigned vcpu = running_vcpu;
  if (vcpu >= Max_vcpus)
    return;
  Vcpu &v = vcpus[vcpu];
  v.hvc_from_hyp.push_back(v.in_hyp);
  v.in_hyp = true;
  v.registers_stale = true;
}

void on_eret(unsigned, void *)
{
  unsigned vcpu = running_vcpu;
  if (vcpu >= Max_vcpus || !vcpus[vcpu].in_hyp)
    return;
  Vcpu &v = vcpus[vcpu];
  if (v.hvc_from_hyp.empty())
    v.in_hyp = false;
  else
    {
      v.in_hyp = v.hvc_from_hyp.back();
      v.hvc_from_hyp.pop_back();
    }
  v.registers_stale = true;
}

void on_access(unsigned, qemu_plugin_meminfo_t info, uint64_t vaddr, void *data)
{
  unsigned vcpu = running_vcpu;
  if (vcpu >= Max_vcpus)
    return;
  qemu_plugin_hwaddr *hw = qemu_plugin_get_hwaddr(info, vaddr);
  if (!hw)
    return;
  Vcpu &v = vcpus[vcpu];
  bool io = qemu_plugin_hwaddr_is_io(hw);
  if (v.executed != v.last_access_insn)
    {
      v.last_access_insn = v.executed;
      Access kind = io ? Io : v.dcache_on ? Ram_on : Ram_off;
      unsigned phase = static_cast<const Insn *>(data)->phase;
      ++(polling(vcpu) ? v.pending_accesses : v.accesses)[phase][kind];
    }
  if (io && polling(vcpu) && !qemu_plugin_mem_is_store(info)
      && qemu_plugin_hwaddr_phys_addr(hw) == options.wait_addr)
    {
      qemu_plugin_mem_value value = qemu_plugin_mem_get_value(info);
      settle(v, (value.data.u32 & options.wait_mask) == options.wait_value,
             static_cast<const Insn *>(data)->phase);
    }
  if (io && vcpu == 0 && options.rx && !qemu_plugin_mem_is_store(info)
      && qemu_plugin_hwaddr_phys_addr(hw) == options.rx)
    {
      if (!rx_first_snapshot.taken)
        take(rx_first_snapshot, 1);
      take(rx_snapshot, 1);
    }
}

// ---- translation ------------------------------------------------------------

enum Insn_kind
{
  Plain,
  Control_write, ///< MCR to CP15 c1: SCTLR, HSCTLR, HCR and their neighbours
  Hvc,
  Eret,
};

/// ARM (A32) or Thumb-2 (T32): the state is not known here, so both
/// encodings are tried; a 4-byte Thumb instruction starts with 0b111.
Insn_kind decode(const uint8_t *b, size_t size)
{
  if (size != 4)
    return Plain;
  uint32_t arm = b[0] | b[1] << 8 | b[2] << 16 | uint32_t{ b[3] } << 24;
  uint32_t thumb = uint32_t(b[0] | b[1] << 8) << 16 | (b[2] | b[3] << 8);
  constexpr uint32_t Mcr_mask = 0x0f100f10, Mcr_p15 = 0x0e000f10, Crn_mask = 0x000f0000;
  constexpr uint32_t Crn_c1 = 0x00010000;
  if ((arm & Mcr_mask) == Mcr_p15 && (arm & Crn_mask) == Crn_c1 && (arm >> 28) != 0xf)
    return Control_write;
  if ((thumb & 0xef100f10) == 0xee000f10 && (thumb & Crn_mask) == Crn_c1)
    return Control_write;
  if ((arm & 0x0ff000f0) == 0x01400070 || (thumb & 0xfff0f000) == 0xf7e08000)
    return Hvc;
  if (arm == 0xe160006e || thumb == 0xf3de8f00)
    return Eret;
  return Plain;
}

void on_translate(qemu_plugin_id_t, qemu_plugin_tb *tb)
{
  size_t n = qemu_plugin_tb_n_insns(tb);
  Block *block = new Block{ qemu_plugin_tb_vaddr(tb) };
  qemu_plugin_register_vcpu_tb_exec_cb(tb, on_block, QEMU_PLUGIN_CB_R_REGS, block);
  bool after_control_write = false;
  for (size_t i = 0; i < n; ++i)
    {
      qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
      Insn *info = new Insn{ phase_of(qemu_plugin_insn_vaddr(insn)) };
      qemu_plugin_register_vcpu_insn_exec_cb(insn, on_insn, QEMU_PLUGIN_CB_NO_REGS, info);
      if (after_control_write)
        qemu_plugin_register_vcpu_insn_exec_cb(insn, on_after_control_write, QEMU_PLUGIN_CB_R_REGS,
                                               nullptr);
      uint8_t bytes[4];
      size_t size = qemu_plugin_insn_size(insn);
      Insn_kind kind = Plain;
      if (size <= sizeof(bytes) && qemu_plugin_insn_data(insn, bytes, size) == size)
        kind = decode(bytes, size);
      if (kind == Control_write)
        qemu_plugin_register_vcpu_insn_exec_cb(insn, on_control_write, QEMU_PLUGIN_CB_NO_REGS,
                                               nullptr);
      if (aarch64_cpu && kind == Hvc)
        qemu_plugin_register_vcpu_insn_exec_cb(insn, on_hvc, QEMU_PLUGIN_CB_NO_REGS, nullptr);
      if (aarch64_cpu && kind == Eret)
        qemu_plugin_register_vcpu_insn_exec_cb(insn, on_eret, QEMU_PLUGIN_CB_NO_REGS, nullptr);
      qemu_plugin_register_vcpu_mem_cb(insn, on_access, QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_MEM_RW,
                                       info);
      after_control_write = kind == Control_write;
    }
}

void on_vcpu_init(qemu_plugin_id_t, unsigned vcpu)
{
  if (vcpu >= Max_vcpus)
    {
      std::fprintf(stderr, "boardtime: vCPU %u not counted (at most %u)\n", vcpu, Max_vcpus);
      return;
    }
  vcpus_seen = std::max(vcpus_seen, vcpu + 1);
  if (reg_buffer)
    {
      vcpus[vcpu].in_hyp = options.entry_hyp;
      return;
    }
  reg_buffer = g_byte_array_new();
  GArray *regs = qemu_plugin_get_registers();
  auto *d = reinterpret_cast<qemu_plugin_reg_descriptor *>(regs->data);
  qemu_plugin_register *sctlr = nullptr, *sctlr_s = nullptr, *scr = nullptr, *scr_el3 = nullptr;
  qemu_plugin_register *hcr = nullptr, *hcr_el2 = nullptr;
  for (unsigned i = 0; i < regs->len; ++i)
    {
      std::string_view name = d[i].name;
      if (name == "cpsr")
        {
          reg_cpsr = d[i].handle;
          aarch64_cpu = d[i].feature && std::strstr(d[i].feature, "aarch64");
        }
      else if (name == "SCTLR")
        sctlr = d[i].handle;
      else if (name == "SCTLR_S")
        sctlr_s = d[i].handle;
      else if (name == "SCTLR_EL2")
        reg_hsctlr = d[i].handle;
      else if (name == "SCR")
        scr = d[i].handle;
      else if (name == "SCR_EL3")
        scr_el3 = d[i].handle;
      else if (name == "HCR")
        hcr = d[i].handle;
      else if (name == "HCR_EL2")
        hcr_el2 = d[i].handle;
      else if (name == "VMPIDR" || name == "VMPIDR_EL2")
        reg_vmpidr = d[i].handle;
    }
  reg_sctlr_ns = sctlr;
  reg_sctlr_s = sctlr_s ? sctlr_s : sctlr;
  reg_scr = scr ? scr : scr_el3;
  reg_hcr = hcr ? hcr : hcr_el2;
  has_security = sctlr_s != nullptr;
  vcpus[vcpu].in_hyp = options.entry_hyp;
}

bool parse_address(const char *text, uint64_t &out)
{
  char *end = nullptr;
  out = std::strtoull(text, &end, 0);
  return *text && *end == 0;
}

/// ADDR:MASK:VALUE, each a C number.
bool parse_wait(const char *text)
{
  char *end = nullptr;
  options.wait_addr = std::strtoull(text, &end, 0);
  if (end == text || *end != ':')
    return false;
  text = end + 1;
  options.wait_mask = static_cast<uint32_t>(std::strtoul(text, &end, 0));
  if (end == text || *end != ':')
    return false;
  text = end + 1;
  options.wait_value = static_cast<uint32_t>(std::strtoul(text, &end, 0));
  if (end == text || *end != 0)
    return false;
  options.wait_phase = phase_index("wait");
  return true;
}

}

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *, int argc, char **argv)
{
  for (int i = 0; i < argc; ++i)
    {
      std::string_view arg = argv[i];
      bool ok = true;
      if (arg.starts_with("out="))
        options.out = argv[i] + 4;
      else if (arg.starts_with("phases="))
        ok = read_phases(argv[i] + 7);
      else if (arg.starts_with("mark="))
        ok = parse_address(argv[i] + 5, options.mark);
      else if (arg.starts_with("rx="))
        ok = parse_address(argv[i] + 3, options.rx);
      else if (arg.starts_with("wait="))
        ok = parse_wait(argv[i] + 5);
      else if (arg == "entry=hyp" || arg == "entry=svc")
        options.entry_hyp = arg == "entry=hyp";
      else
        {
          std::fprintf(stderr, "boardtime: unknown argument %s\n", argv[i]);
          return -1;
        }
      if (!ok)
        {
          if (!arg.starts_with("phases="))
            std::fprintf(stderr, "boardtime: not an address (wait=: ADDR:MASK:VALUE): %s\n",
                         argv[i]);
          return -1;
        }
    }
  qemu_plugin_register_vcpu_init_cb(id, on_vcpu_init);
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, write_report, nullptr);
  return 0;
}

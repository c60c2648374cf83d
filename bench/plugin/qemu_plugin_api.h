/*
 * The part of QEMU's TCG plugin interface (API version 4, QEMU 10.0) that
 * the board-time plugin uses. Debian packages no plugin header: these are
 * the declarations of the functions and types it calls, with the layouts
 * QEMU 10.0 passes them in. GLib's GArray and GByteArray are reduced to
 * their public fields.
 */
#ifndef IGNISTART_QEMU_PLUGIN_API_H
#define IGNISTART_QEMU_PLUGIN_API_H

#include <cstddef>
#include <cstdint>

extern "C" {

// Declares the C interface between a plugin and the emulator. Control runs by callback: the vCPU
// init callback looks up register handles, the translation callback walks the instructions of a
// block and attaches execution and memory callbacks, and the exit callback writes the result.
// Types and argument order have to agree with the emulator's binary, as nothing checks them when
// the plugin is loaded.
typedef uint64_t qemu_plugin_id_t;

typedef struct qemu_info_t
{
  const char *target_name;
  struct
  {
    int min, cur;
  } version;
  bool system_emulation;
  union
  {
    struct
    {
      int smp_vcpus, max_vcpus;
    } system;
  };
} qemu_info_t;

// Opaque handles: the plugin only passes pointers to them back to QEMU, so no layout is needed.
struct qemu_plugin_tb;
struct qemu_plugin_insn;
struct qemu_plugin_hwaddr;
struct qemu_plugin_register;

// on_vcpu_init matches registers by name and keeps the handle for later reads; it tests feature
// for null before searching it.
typedef struct
{
  struct qemu_plugin_register *handle;
  const char *name;
  const char *feature;
} qemu_plugin_reg_descriptor;

// len counts elements, not bytes, and data has to be cast to the element type, here
// qemu_plugin_reg_descriptor.
typedef struct
{
  char *data;
  unsigned len;
} GArray;

typedef struct
{
  uint8_t *data;
  unsigned len;
} GByteArray;

GByteArray *g_byte_array_new(void);
// read32 sets the length to 0 before each register read, since it takes the value from byte 0 on.
GByteArray *g_byte_array_set_size(GByteArray *, unsigned);

typedef uint32_t qemu_plugin_meminfo_t;

// A callback that reads registers, as on_block does, is registered with R_REGS.
enum qemu_plugin_cb_flags
{
  QEMU_PLUGIN_CB_NO_REGS,
  QEMU_PLUGIN_CB_R_REGS,
  QEMU_PLUGIN_CB_RW_REGS
};

// Bit flags, hence the start at 1: R is 1, W is 2, and RW is 3, both bits.
enum qemu_plugin_mem_rw
{
  QEMU_PLUGIN_MEM_R = 1,
  QEMU_PLUGIN_MEM_W,
  QEMU_PLUGIN_MEM_RW
};

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t, struct qemu_plugin_tb *);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int, void *);
typedef void (*qemu_plugin_vcpu_simple_cb_t)(qemu_plugin_id_t, unsigned int);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t, void *);
typedef void (*qemu_plugin_vcpu_mem_cb_t)(unsigned int, qemu_plugin_meminfo_t, uint64_t, void *);

void qemu_plugin_register_vcpu_init_cb(qemu_plugin_id_t, qemu_plugin_vcpu_simple_cb_t);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t, qemu_plugin_vcpu_tb_trans_cb_t);
// The last argument comes back as the callback's void pointer, so it must live as long as the
// translated block can run.
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb *, qemu_plugin_vcpu_udata_cb_t,
                                          enum qemu_plugin_cb_flags, void *);
void qemu_plugin_register_vcpu_insn_exec_cb(struct qemu_plugin_insn *, qemu_plugin_vcpu_udata_cb_t,
                                            enum qemu_plugin_cb_flags, void *);
// One instruction can cause several calls, which on_access folds into one count.
void qemu_plugin_register_vcpu_mem_cb(struct qemu_plugin_insn *, qemu_plugin_vcpu_mem_cb_t,
                                      enum qemu_plugin_cb_flags, enum qemu_plugin_mem_rw, void *);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t, qemu_plugin_udata_cb_t, void *);

size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb *);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *, size_t);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn *);
size_t qemu_plugin_insn_size(const struct qemu_plugin_insn *);
// Returns the bytes copied; on_translate decodes only when that equals the instruction's size.
size_t qemu_plugin_insn_data(const struct qemu_plugin_insn *, void *, size_t);

bool qemu_plugin_mem_is_store(qemu_plugin_meminfo_t);

enum qemu_plugin_mem_value_type
{
  QEMU_PLUGIN_MEM_VALUE_U8,
  QEMU_PLUGIN_MEM_VALUE_U16,
  QEMU_PLUGIN_MEM_VALUE_U32,
  QEMU_PLUGIN_MEM_VALUE_U64,
  QEMU_PLUGIN_MEM_VALUE_U128
};

typedef struct
{
  enum qemu_plugin_mem_value_type type;
  union
  {
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    struct
    {
      uint64_t low, high;
    } u128;
  } data;
} qemu_plugin_mem_value;

/// The value an access loaded or stored.
qemu_plugin_mem_value qemu_plugin_mem_get_value(qemu_plugin_meminfo_t);
// The result can be null, and on_access then leaves the access uncounted.
struct qemu_plugin_hwaddr *qemu_plugin_get_hwaddr(qemu_plugin_meminfo_t, uint64_t);
bool qemu_plugin_hwaddr_is_io(const struct qemu_plugin_hwaddr *);
uint64_t qemu_plugin_hwaddr_phys_addr(const struct qemu_plugin_hwaddr *);

GArray *qemu_plugin_get_registers(void);
// Returns the value's size in bytes; at zero or below, read32 yields 0.
int qemu_plugin_read_register(struct qemu_plugin_register *, GByteArray *);
}

#endif

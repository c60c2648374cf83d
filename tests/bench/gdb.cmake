# Board bench: the control registers read through QEMU's gdb stub in each
# phase of a boot, one CTest test per case of bench/gdb_cases.py
# (gdb.<board>.<mode>[.<kernel>]), run by bench/gdb_case.py.
add_case_table(${BENCH}/gdb_cases.py ${BENCH}/gdb_case.py)
